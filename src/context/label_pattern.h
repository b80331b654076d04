#pragma once
// Window label patterns of the access grants: label characters (letters,
// digits, "-", "/", ":", "_") and "*", which stands for any run of them.

#include <string>
#include <string_view>

#include "common/result.h"

namespace lectaro::context {

class LabelPattern {
 public:
  static Result<LabelPattern> parse(std::string_view text);

  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  explicit LabelPattern(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace lectaro::context
