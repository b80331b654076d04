#pragma once
// Window label patterns of the access grants: label characters (letters,
// digits, "-", "/", ":", "_") and "*", which the host takes for any run of
// characters.

#include <string>
#include <string_view>

#include "common/result.h"

namespace lectaro::context {

// The pattern, or why it is not one.
Result<std::string> parse_label_pattern(std::string_view text);

}  // namespace lectaro::context
