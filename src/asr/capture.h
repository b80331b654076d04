#pragma once
// Between the microphone and the worker: the pending sample buffer, the
// capture callback that mixes each frame to mono into it, and the stream
// error callback.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

namespace lectaro::asr {

// Mono samples at the device's rate, appended by the audio thread and taken
// whole by the worker once per poll pass.
class PendingSamples {
 public:
  // Holds the lock for the appends of one captured buffer.
  class Appender {
   public:
    explicit Appender(PendingSamples& buffer) : lock_(buffer.mutex_), samples_(buffer.samples_) {}
    void operator()(float sample) { samples_.push_back(sample); }

   private:
    std::lock_guard<std::mutex> lock_;
    std::vector<float>& samples_;
  };

  // Exchanges the storage for an empty one; nothing is copied under the lock.
  std::vector<float> take_all();

 private:
  std::mutex mutex_;  // held with no other lock
  std::vector<float> samples_;
};

struct CaptureCallback {
  std::shared_ptr<PendingSamples> buffer;
  std::uint32_t channels = 1;

  // Appends the mean of each frame of interleaved samples; a short last
  // frame is still divided by the full channel count.
  void operator()(std::span<const float> interleaved) const;
};

// Writes "audio stream error: <text>" to standard error as one line; safe
// from any thread.
void report_stream_error(std::string_view text);

}  // namespace lectaro::asr
