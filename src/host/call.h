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

// {"cmd": <string>, "args": <object>}, or a "malformed call: …" text that
// says what is wrong with it.
Result<Call> parse_call(std::string_view message_json);

}  // namespace lectaro::host
