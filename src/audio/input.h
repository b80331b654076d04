#pragma once
// What a listening run needs of the sound system: the default input device,
// its native configuration, and a 32-bit float input stream with a data and
// an error callback. Releasing the stream stops capture. The sound server's
// own, over cubeb, is CubebInput; tests stand in their own.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "common/result.h"

namespace lectaro::audio {

struct InputConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
};

// Called on the audio thread with the interleaved samples of one buffer.
using DataCallback = std::function<void(std::span<const float>)>;
// Called on any thread with the text of a stream failure.
using ErrorCallback = std::function<void(const std::string&)>;

// Owns the callbacks it was built with until it is released; capture has
// stopped by the time its destructor returns.
class InputStream {
 public:
  InputStream() = default;
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;
  virtual ~InputStream() = default;

  virtual Status play() = 0;
};

class InputDevice {
 public:
  InputDevice() = default;
  InputDevice(const InputDevice&) = delete;
  InputDevice& operator=(const InputDevice&) = delete;
  virtual ~InputDevice() = default;

  virtual Result<InputConfig> default_input_config() const = 0;
  // Built stopped; play() starts capture. Errors carry the library's text.
  virtual Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config,
                                                                  DataCallback on_data,
                                                                  ErrorCallback on_error) const = 0;
};

// Called from any thread; each call looks the device up anew.
class AudioInput {
 public:
  virtual ~AudioInput() = default;

  // The error says why there is none: no backend starts, no sound server
  // answers, the devices cannot be listed, or none of them is an input.
  virtual Result<std::unique_ptr<InputDevice>> default_input_device() const = 0;
};

// The sound server through cubeb's PulseAudio backend, which PipeWire also
// serves through pipewire-pulse.
class CubebInput final : public AudioInput {
 public:
  Result<std::unique_ptr<InputDevice>> default_input_device() const override;
};

}  // namespace lectaro::audio
