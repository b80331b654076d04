#pragma once
// The default window icon: the picture of icons/32x32.png as 8-bit RGBA.

namespace lectaro::context {

inline constexpr int kWindowIconSize = 32;
extern const unsigned char kWindowIconRgba[kWindowIconSize * kWindowIconSize * 4];

}  // namespace lectaro::context
