#include "asr/resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace lectaro::asr {

// Compiled without floating-point contraction: results must match the
// reference values bit for bit, so no product may fuse into an addition.
std::vector<float> resample_to_16k(std::span<const float> samples, float device_rate_hz) {
  if (std::fabs(device_rate_hz - 16000.0f) < 1.0f) {
    return std::vector<float>(samples.begin(), samples.end());
  }
  const float ratio = 16000.0f / device_rate_hz;
  const std::size_t length = samples.size();
  const auto n = static_cast<std::size_t>(ratio * static_cast<float>(length));
  std::vector<float> out;
  out.reserve(n);
  for (std::size_t j = 0; j < n; ++j) {
    // A quotient by the ratio, not a product with its inverse: they differ
    // in the last bits.
    const float position = static_cast<float>(j) / ratio;
    const auto i0 = static_cast<std::size_t>(std::floor(position));
    if (i0 >= length) continue;
    const std::size_t i1 = std::min(i0 + 1, length - 1);
    const float f = position - static_cast<float>(i0);
    const float a = (1.0f - f) * samples[i0];
    const float b = f * samples[i1];
    out.push_back(a + b);
  }
  return out;
}

}  // namespace lectaro::asr
