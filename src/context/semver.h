#pragma once
// Semantic versions (semver.org 2.0.0): MAJOR.MINOR.PATCH[-PRE][+BUILD].

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lectaro::context {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;  // without the "-"
  std::string build;        // without the "+"
  bool operator==(const SemVer&) const = default;
};

Result<SemVer> parse_semver(std::string_view text);

}  // namespace lectaro::context
