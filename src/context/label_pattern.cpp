#include "context/label_pattern.h"

namespace lectaro::context {
namespace {

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '/' || c == ':' || c == '_';
}

bool glob_match(std::string_view pattern, std::string_view label) {
  if (pattern.empty()) return label.empty();
  if (pattern[0] == '*') {
    for (size_t skip = 0; skip <= label.size(); ++skip) {
      if (glob_match(pattern.substr(1), label.substr(skip))) return true;
    }
    return false;
  }
  return !label.empty() && label[0] == pattern[0] && glob_match(pattern.substr(1), label.substr(1));
}

}  // namespace

Result<LabelPattern> LabelPattern::parse(std::string_view text) {
  if (text.empty()) return Error{"invalid label pattern: it is empty"};
  for (char c : text) {
    if (c != '*' && !is_label_char(c)) {
      return Error{"invalid label pattern \"" + std::string(text) + "\": character '" +
                   std::string(1, c) + "' is not allowed"};
    }
  }
  return LabelPattern(std::string(text));
}

bool LabelPattern::matches(std::string_view label) const { return glob_match(text_, label); }

}  // namespace lectaro::context
