/*
 * Parses a semantic version by peeling parts off the right. Everything after the first "+" is the
 * build, then everything after the first "-" in what remains is the pre-release, and the rest must
 * be exactly three dot-separated numbers. Identifier lists are checked by splitting on dots.
 */
#include "context/semver.h"

#include <charconv>
#include <vector>

namespace lectaro::context {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_numeric(std::string_view s) {
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// Empty parts are kept: "1..2" gives "1", "", "2", and "" gives one empty part, so callers see and
// reject empty components.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t end = s.find(sep, start);
    parts.push_back(s.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// A version number: digits, no leading zero, fits 64 bits.
bool parse_number(std::string_view s, std::uint64_t& out) {
  if (s.empty() || !is_numeric(s) || (s.size() > 1 && s[0] == '0')) return false;
  // from_chars reports overflow above 2^64-1, so "18446744073709551616" fails even though it
  // passed the digit checks.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

bool valid_identifiers(std::string_view s, bool numeric_without_leading_zero) {
  for (std::string_view id : split(s, '.')) {
    if (id.empty()) return false;
    for (char c : id) {
      if (!is_identifier_char(c)) return false;
    }
    // Only pre-release numbers reject a leading zero: "1.0.0-01" fails, while "1.0.0+01" passes.
    if (numeric_without_leading_zero && is_numeric(id) && id.size() > 1 && id[0] == '0') {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  const Error invalid{"invalid semantic version \"" + std::string(text) + "\""};
  SemVer v;
  std::string_view rest = text;
  if (const size_t plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = rest.substr(plus + 1);
    if (!valid_identifiers(v.build, false)) return invalid;
    rest = rest.substr(0, plus);
  }
  // The build is already cut off, so the "-" in "1.0.0+a-b" is never taken for the start of a
  // pre-release.
  if (const size_t dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre_release = rest.substr(dash + 1);
    if (!valid_identifiers(v.pre_release, true)) return invalid;
    rest = rest.substr(0, dash);
  }
  const auto core = split(rest, '.');
  if (core.size() != 3 || !parse_number(core[0], v.major) || !parse_number(core[1], v.minor) ||
      !parse_number(core[2], v.patch)) {
    return invalid;
  }
  return v;
}

}  // namespace lectaro::context
