#pragma once
// The size limit on calls from the page: checked in the page, before WebKit
// copies a message out of it, and again here, before a message is turned
// into JSON text on the main thread. The page's check alone is not enough:
// WebKit reads a message's getters again when it copies it.

#include <string>
#include <string_view>

#include <jsc/jsc.h>

#include "common/result.h"

namespace lectaro::host {

// Characters and bytes (call_limit.js). Real calls are a few dozen; a call
// this large still costs the page well under a frame to copy.
inline constexpr int kCallLimit = 64 * 1024;

// The page script that puts the limit, the depth bound and the refusal of what
// WebKit cannot copy in front of the handler of that name.
std::string call_guard_script(std::string_view handler);

// Whether a message, as it arrived from the page, is within the limit; its
// cost is bounded by the limit and by the longest single string.
bool fits_call_limit(JSCValue* message);

Error call_too_large();

}  // namespace lectaro::host
