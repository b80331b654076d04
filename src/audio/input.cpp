#include "audio/input.h"

#include <cubeb/cubeb.h>

#include <string_view>
#include <utility>

namespace lectaro::audio {

struct InputDevice::Connection {
  cubeb* api = nullptr;
  cubeb_device_collection devices{};

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (devices.device != nullptr) cubeb_device_collection_destroy(api, &devices);
    if (api != nullptr) cubeb_destroy(api);
  }
};

struct InputStream::Callbacks {
  DataCallback on_data;
  ErrorCallback on_error;
  std::uint32_t channels;
};

struct InputStream::Handle {
  cubeb_stream* stream = nullptr;

  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (stream == nullptr) return;
    cubeb_stream_stop(stream);
    cubeb_stream_destroy(stream);
  }
};

namespace {

constexpr std::string_view kDeviceGone =
    "The requested device is no longer available. For example, it has been unplugged.";

// Only a sound server gives a real default input; cubeb falls back to ALSA
// without one, where no usable device is found.
bool is_sound_server(std::string_view backend) {
  return backend == "pulse" || backend == "pulse-rust";
}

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

long on_data(cubeb_stream*, void* user, const void* input, void*, long frames) {
  const auto& callbacks = *static_cast<const InputStream::Callbacks*>(user);
  if (input != nullptr && frames > 0) {
    const std::size_t count = static_cast<std::size_t>(frames) * callbacks.channels;
    callbacks.on_data(std::span<const float>(static_cast<const float*>(input), count));
  }
  return frames;
}

// cubeb reports a lost device or a dead server as an error state without
// any text of its own.
void on_state(cubeb_stream*, void* user, cubeb_state state) {
  if (state != CUBEB_STATE_ERROR) return;
  const auto& callbacks = *static_cast<const InputStream::Callbacks*>(user);
  callbacks.on_error(std::string(kDeviceGone));
}

}  // namespace

InputDevice::InputDevice(std::shared_ptr<Connection> connection, const void* id, InputConfig native)
    : connection_(std::move(connection)), id_(id), native_(native) {}

Result<InputConfig> InputDevice::default_input_config() const {
  if (native_.channels == 0 || native_.sample_rate == 0) {
    return Error{"The requested stream type is not supported by the device."};
  }
  return native_;
}

Result<InputStream> InputDevice::build_input_stream(const InputConfig& config,
                                                    DataCallback on_data_cb,
                                                    ErrorCallback on_error_cb) const {
  cubeb_stream_params params{};
  params.format = CUBEB_SAMPLE_FLOAT32NE;
  params.rate = config.sample_rate;
  params.channels = config.channels;
  params.layout = CUBEB_LAYOUT_UNDEFINED;
  params.prefs = CUBEB_STREAM_PREF_NONE;

  std::uint32_t latency = 0;
  if (const int rc = cubeb_get_min_latency(connection_->api, &params, &latency); rc != CUBEB_OK) {
    return Error{describe(rc, "cubeb_get_min_latency")};
  }
  // A failing init may already call the state callback, so the callbacks
  // must be in place before it.
  auto callbacks = std::make_unique<InputStream::Callbacks>(
      InputStream::Callbacks{std::move(on_data_cb), std::move(on_error_cb), config.channels});
  auto handle = std::make_unique<InputStream::Handle>();
  const int rc = cubeb_stream_init(connection_->api, &handle->stream, "Lectaro", id_, &params,
                                   nullptr, nullptr, latency, on_data, on_state, callbacks.get());
  if (rc != CUBEB_OK) {
    handle->stream = nullptr;
    return Error{describe(rc, "cubeb_stream_init")};
  }
  return InputStream(connection_, std::move(callbacks), std::move(handle));
}

InputStream::InputStream(std::shared_ptr<InputDevice::Connection> connection,
                         std::unique_ptr<Callbacks> callbacks, std::unique_ptr<Handle> handle)
    : connection_(std::move(connection)),
      callbacks_(std::move(callbacks)),
      handle_(std::move(handle)) {}
InputStream::InputStream(InputStream&&) noexcept = default;
InputStream& InputStream::operator=(InputStream&&) noexcept = default;
InputStream::~InputStream() = default;

Status InputStream::play() {
  if (const int rc = cubeb_stream_start(handle_->stream); rc != CUBEB_OK) {
    return Error{describe(rc, "cubeb_stream_start")};
  }
  return Ok{};
}

std::optional<InputDevice> default_input_device() {
  auto connection = std::make_shared<InputDevice::Connection>();
  if (cubeb_init(&connection->api, "Lectaro", nullptr) != CUBEB_OK) {
    connection->api = nullptr;
    return std::nullopt;
  }
  if (!is_sound_server(cubeb_get_backend_id(connection->api))) return std::nullopt;
  if (cubeb_enumerate_devices(connection->api, CUBEB_DEVICE_TYPE_INPUT, &connection->devices) !=
      CUBEB_OK) {
    connection->devices = {};
    return std::nullopt;
  }
  for (std::size_t i = 0; i < connection->devices.count; ++i) {
    const cubeb_device_info& info = connection->devices.device[i];
    if (info.preferred == CUBEB_DEVICE_PREF_NONE) continue;
    const InputConfig native{static_cast<std::uint16_t>(info.max_channels), info.default_rate};
    return InputDevice(connection, info.devid, native);
  }
  return std::nullopt;
}

}  // namespace lectaro::audio
