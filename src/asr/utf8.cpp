#include "asr/utf8.h"

#include <cstddef>

namespace lectaro::asr {
namespace {

struct Scan {
  std::size_t length;  // of the well-formed sequence, or of the maximal ill-formed subpart
  bool valid;
};

// Well-formed byte sequences as the Unicode standard tabulates them: the
// second byte's range depends on the first, later bytes are 80..BF.
Scan scan_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {1, true};
  std::size_t trailing = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    trailing = 1;
  } else if (b0 == 0xE0) {
    trailing = 2;
    lo = 0xA0;
  } else if (b0 == 0xED) {
    trailing = 2;
    hi = 0x9F;
  } else if (b0 >= 0xE1 && b0 <= 0xEF) {
    trailing = 2;
  } else if (b0 == 0xF0) {
    trailing = 3;
    lo = 0x90;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    trailing = 3;
  } else if (b0 == 0xF4) {
    trailing = 3;
    hi = 0x8F;
  } else {
    return {1, false};
  }
  for (std::size_t k = 1; k <= trailing; ++k) {
    if (i + k >= s.size()) return {k, false};
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < lo || b > hi) return {k, false};
    lo = 0x80;
    hi = 0xBF;
  }
  return {trailing + 1, true};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Scan scan = scan_at(bytes, i);
    if (!scan.valid) return false;
    i += scan.length;
  }
  return true;
}

std::string replace_invalid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Scan scan = scan_at(bytes, i);
    if (scan.valid) {
      out.append(bytes.substr(i, scan.length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += scan.length;
  }
  return out;
}

}  // namespace lectaro::asr
