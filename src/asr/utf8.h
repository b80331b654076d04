#pragma once
// UTF-8 checks for text that comes from outside: the environment and the
// recogniser.

#include <string>
#include <string_view>

namespace lectaro::asr {

bool is_valid_utf8(std::string_view bytes);

// Each maximal ill-formed subsequence becomes one U+FFFD.
std::string replace_invalid_utf8(std::string_view bytes);

}  // namespace lectaro::asr
