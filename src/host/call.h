#pragma once
// A page's call as the host reads it from the message's JSON text.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace lectaro::host {

struct Call {
  std::string cmd;
  nlohmann::json args;
};

// How deep objects and arrays may nest in a call, the message itself the
// first level (call_depth.js). Real calls are two deep; WebKit's copy of a
// message out of the page ends the page's process some thousands deep.
inline constexpr int kCallDepthLimit = 64;

Error call_too_deep();

// {"cmd": <string>, "args": <object>}, or a "malformed call: …" text that
// says what is wrong with it.
Result<Call> parse_call(std::string_view message_json);

}  // namespace lectaro::host
