#pragma once
// Linear interpolation to the recogniser's 16 kHz, in 32-bit floats; every
// batch starts again at its own first sample.

#include <span>
#include <vector>

namespace lectaro::asr {

std::vector<float> resample_to_16k(std::span<const float> samples, float device_rate_hz);

}  // namespace lectaro::asr
