/*
 * Implements the audio input interface over cubeb. default_input_device opens a context on the
 * PulseAudio backend, rejects any backend cubeb fell back to, lists the input devices and wraps
 * the first one with a preference set in a CubebDevice. That device and every stream built from it
 * hold the same Connection by shared_ptr, so the context and device list live until the last of
 * them goes. A CubebStream gives cubeb a pointer to its own Callbacks: on_data passes each buffer
 * on as a span of interleaved floats, and on_state reports an error state as the device-gone
 * message.
 */
#include "audio/input.h"

#include <cubeb/cubeb.h>

#include <string_view>
#include <utility>

namespace lectaro::audio {
namespace {

constexpr std::string_view kDeviceGone =
    "The requested device is no longer available. For example, it has been unplugged.";
// PulseAudio, which PipeWire serves too (pipewire-pulse). Named, it is the
// backend cubeb tries first; one that fails to connect still falls back to
// the others, so the backend is checked once the context is made.
constexpr const char* kBackend = "pulse";

// Codes without their own text name the failing call, as in "...: cubeb_stream_start failed with
// cubeb error " followed by the code.
std::string describe(int rc, std::string_view call) {
  switch (rc) {
    case CUBEB_ERROR_DEVICE_UNAVAILABLE:
      return std::string(kDeviceGone);
    case CUBEB_ERROR_INVALID_FORMAT:
      return "The requested stream configuration is not supported by the device.";
    case CUBEB_ERROR_INVALID_PARAMETER:
    case CUBEB_ERROR_NOT_SUPPORTED:
      return "The requested device does not support this capability (invalid argument).";
    default:
      return "A backend-specific error has occurred: " + std::string(call) +
             " failed with cubeb error " + std::to_string(rc);
  }
}

struct Connection {
  cubeb* api = nullptr;
  cubeb_device_collection devices{};

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // The device list goes first, since destroying it needs the context.
  ~Connection() {
    if (devices.device != nullptr) cubeb_device_collection_destroy(api, &devices);
    if (api != nullptr) cubeb_destroy(api);
  }
};

struct Callbacks {
  DataCallback on_data;
  ErrorCallback on_error;
  std::uint32_t channels;
};

long on_data(cubeb_stream*, void* user, const void* input, void*, long frames) {
  const auto& callbacks = *static_cast<const Callbacks*>(user);
  if (input != nullptr && frames > 0) {
    // A buffer holds frames × channels floats, so 480 stereo frames give 960.
    const std::size_t count = static_cast<std::size_t>(frames) * callbacks.channels;
    callbacks.on_data(std::span<const float>(static_cast<const float*>(input), count));
  }
  // The frame count goes back unchanged, even when there was no input.
  return frames;
}

// cubeb reports a lost device or a dead server as an error state without
// any text of its own.
void on_state(cubeb_stream*, void* user, cubeb_state state) {
  if (state != CUBEB_STATE_ERROR) return;
  const auto& callbacks = *static_cast<const Callbacks*>(user);
  callbacks.on_error(std::string(kDeviceGone));
}

class CubebStream final : public InputStream {
 public:
  // A failing init may already call the state callback, so the callbacks
  // are in place before it.
  CubebStream(std::shared_ptr<Connection> connection, Callbacks callbacks)
      : connection_(std::move(connection)), callbacks_(std::move(callbacks)) {}
  ~CubebStream() override {
    if (stream_ == nullptr) return;
    // Stopped, then destroyed, so capture has ended by the time the destructor returns, as
    // InputStream promises.
    cubeb_stream_stop(stream_);
    cubeb_stream_destroy(stream_);
  }

  int init(const void* device, cubeb_stream_params params, std::uint32_t latency) {
    const int rc = cubeb_stream_init(connection_->api, &stream_, "Lectaro", device, &params,
                                     nullptr, nullptr, latency, on_data, on_state, &callbacks_);
    // A failed init leaves stream_ null, so the destructor skips stop and destroy.
    if (rc != CUBEB_OK) stream_ = nullptr;
    return rc;
  }

  Status play() override {
    if (const int rc = cubeb_stream_start(stream_); rc != CUBEB_OK) {
      return Error{describe(rc, "cubeb_stream_start")};
    }
    return Ok{};
  }

 private:
  // Released in reverse: the stream stops before its callbacks and the
  // connection go.
  std::shared_ptr<Connection> connection_;
  // Its address is cubeb's user pointer. The stream is built with make_unique and cannot be
  // copied, so that address holds for the stream's whole life.
  Callbacks callbacks_;
  cubeb_stream* stream_ = nullptr;
};

class CubebDevice final : public InputDevice {
 public:
  CubebDevice(std::shared_ptr<Connection> connection, const void* id, InputConfig native)
      : connection_(std::move(connection)), id_(id), native_(native) {}

  Result<InputConfig> default_input_config() const override {
    // A zero channel count or rate from the device list means there is no usable native
    // configuration.
    if (native_.channels == 0 || native_.sample_rate == 0) {
      return Error{"The requested stream type is not supported by the device."};
    }
    return native_;
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(
      const InputConfig& config, DataCallback on_data_cb,
      ErrorCallback on_error_cb) const override {
    cubeb_stream_params params{};
    params.format = CUBEB_SAMPLE_FLOAT32NE;
    params.rate = config.sample_rate;
    params.channels = config.channels;
    params.layout = CUBEB_LAYOUT_UNDEFINED;
    params.prefs = CUBEB_STREAM_PREF_NONE;

    // The stream asks for the smallest latency cubeb reports for these parameters.
    std::uint32_t latency = 0;
    if (const int rc = cubeb_get_min_latency(connection_->api, &params, &latency); rc != CUBEB_OK) {
      return Error{describe(rc, "cubeb_get_min_latency")};
    }
    auto stream = std::make_unique<CubebStream>(
        connection_, Callbacks{std::move(on_data_cb), std::move(on_error_cb), config.channels});
    if (const int rc = stream->init(id_, params, latency); rc != CUBEB_OK) {
      return Error{describe(rc, "cubeb_stream_init")};
    }
    return std::unique_ptr<InputStream>(std::move(stream));
  }

 private:
  std::shared_ptr<Connection> connection_;
  const void* id_;
  InputConfig native_;
};

}  // namespace

Result<std::unique_ptr<InputDevice>> CubebInput::default_input_device() const {
  auto connection = std::make_shared<Connection>();
  if (const int rc = cubeb_init(&connection->api, "Lectaro", kBackend); rc != CUBEB_OK) {
    // Reset so Connection's destructor does not destroy a context that was never made.
    connection->api = nullptr;
    return Error{"no audio backend starts (cubeb_init failed with cubeb error " +
                 std::to_string(rc) + ")"};
  }
  // Another backend (ALSA without a server) has no usable default input.
  if (const std::string_view backend = cubeb_get_backend_id(connection->api); backend != kBackend) {
    return Error{"no PulseAudio or PipeWire sound server answers (cubeb fell back to " +
                 std::string(backend) + ")"};
  }
  if (const int rc =
          cubeb_enumerate_devices(connection->api, CUBEB_DEVICE_TYPE_INPUT, &connection->devices);
      rc != CUBEB_OK) {
    // Cleared so the destructor does not free a list that was never filled.
    connection->devices = {};
    return Error{"the input devices cannot be listed: " + describe(rc, "cubeb_enumerate_devices")};
  }
  for (std::size_t i = 0; i < connection->devices.count; ++i) {
    const cubeb_device_info& info = connection->devices.device[i];
    // Devices with no preference are skipped. The first with any preference is taken, and the rest
    // of the list is ignored.
    if (info.preferred == CUBEB_DEVICE_PREF_NONE) continue;
    // max_channels is narrowed to 16 bits.
    const InputConfig native{static_cast<std::uint16_t>(info.max_channels), info.default_rate};
    return std::unique_ptr<InputDevice>(
        std::make_unique<CubebDevice>(connection, info.devid, native));
  }
  return Error{"the sound server offers no input device"};
}

}  // namespace lectaro::audio
