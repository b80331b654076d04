#pragma once
// A small audio-input layer: the default input device of the sound server,
// its native configuration, and a 32-bit float input stream with a data and
// an error callback. Releasing the stream stops capture.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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

class InputStream;

class InputDevice {
 public:
  struct Connection;
  InputDevice(std::shared_ptr<Connection> connection, const void* id, InputConfig native);

  Result<InputConfig> default_input_config() const;
  // Built stopped; play() starts capture.
  Result<InputStream> build_input_stream(const InputConfig& config, DataCallback on_data,
                                         ErrorCallback on_error) const;

 private:
  std::shared_ptr<Connection> connection_;
  const void* id_;
  InputConfig native_;
};

class InputStream {
 public:
  struct Callbacks;
  struct Handle;
  InputStream(std::shared_ptr<InputDevice::Connection> connection,
              std::unique_ptr<Callbacks> callbacks, std::unique_ptr<Handle> handle);
  InputStream(InputStream&&) noexcept;
  InputStream& operator=(InputStream&&) noexcept;
  ~InputStream();

  Status play();

 private:
  // Destroyed in reverse: the stream stops before its callbacks and the
  // connection go.
  std::shared_ptr<InputDevice::Connection> connection_;
  std::unique_ptr<Callbacks> callbacks_;
  std::unique_ptr<Handle> handle_;
};

// None when no sound server answers or it offers no input device.
std::optional<InputDevice> default_input_device();

}  // namespace lectaro::audio
