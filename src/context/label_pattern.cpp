/*
 * Returns the pattern text unchanged when every character is a label character or "*"; otherwise
 * the error names the first character that is not allowed.
 */
#include "context/label_pattern.h"

namespace lectaro::context {
namespace {

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '/' || c == ':' || c == '_';
}

}  // namespace

Result<std::string> parse_label_pattern(std::string_view text) {
  if (text.empty()) return Error{"invalid label pattern: it is empty"};
  for (char c : text) {
    // "*" is accepted anywhere and any number of times, so "*", "main*" and "a*b*" all pass.
    if (c != '*' && !is_label_char(c)) {
      return Error{"invalid label pattern \"" + std::string(text) + "\": character '" +
                   std::string(1, c) + "' is not allowed"};
    }
  }
  return std::string(text);
}

}  // namespace lectaro::context
