#include "asr/capture.h"

#include <unistd.h>

#include <algorithm>
#include <string>

namespace lectaro::asr {

std::vector<float> PendingSamples::take_all() {
  std::vector<float> batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    batch.swap(samples_);
  }
  return batch;
}

void CaptureCallback::operator()(std::span<const float> interleaved) const {
  const float divisor = static_cast<float>(channels);
  PendingSamples::Appender append(*buffer);
  for (std::size_t start = 0; start < interleaved.size(); start += channels) {
    const std::size_t end = std::min<std::size_t>(start + channels, interleaved.size());
    // Negative zero is the additive identity: a lone -0.0 stays -0.0.
    float sum = -0.0f;
    for (std::size_t i = start; i < end; ++i) sum += interleaved[i];
    append(sum / divisor);
  }
}

void report_stream_error(std::string_view text) {
  std::string line = "audio stream error: ";
  line.append(text);
  line += '\n';
  // The line is built whole and written in one call, so lines from
  // different threads never interleave.
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace lectaro::asr
