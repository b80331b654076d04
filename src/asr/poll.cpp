#include "asr/poll.h"

#include <cmath>
#include <exception>
#include <optional>

#include <nlohmann/json.hpp>

#include "asr/resample.h"
#include "asr/utf8.h"

namespace lectaro::asr {
namespace {

// The text member of the recogniser's result, or none when the result is
// missing or unreadable. The one place its bytes are made UTF-8: what
// follows, the events included, holds them as they are.
std::optional<std::string> result_text(std::optional<std::string> json) {
  if (!json) return std::nullopt;
  const auto parsed = nlohmann::json::parse(replace_invalid_utf8(*json), nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  const auto text = parsed.find("text");
  if (text == parsed.end() || !text->is_string()) return std::nullopt;
  return text->get<std::string>();
}

}  // namespace

// Compiled without floating-point contraction: each square is rounded
// before it is added.
bool speech_present(std::span<const float> batch) {
  float sum = 0.0f;
  for (const float sample : batch) {
    const float square = sample * sample;
    sum += square;
  }
  const float rms = std::sqrt(sum / static_cast<float>(batch.size()));
  return rms > 0.008f;
}

Poller::Poller(Decoding& stream, float device_rate_hz, std::chrono::steady_clock::time_point start,
               const EventSink& sink)
    : stream_(stream), device_rate_hz_(device_rate_hz), start_(start), sink_(sink) {}

void Poller::pass(std::vector<float> batch) {
  if (!batch.empty()) {
    const bool speaking = speech_present(batch);
    if (speaking != last_speaking_) {
      last_speaking_ = speaking;
      sink_(Vad{speaking});
    }
    stream_.accept(resample_to_16k(batch, device_rate_hz_));
  }
  while (stream_.ready()) stream_.decode();
  emit_result();
}

void Poller::emit_result() {
  const std::optional<std::string> text = result_text(stream_.result_json());
  if (!text) return;
  const bool endpoint = stream_.is_endpoint();
  if (!text->empty() && (*text != last_text_ || endpoint)) {
    last_text_ = *text;
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    sink_(Hypothesis{*text, endpoint, static_cast<std::uint64_t>(ms)});
  }
  if (endpoint) {
    stream_.reset();
    last_text_.clear();
  }
}

Status guarded_pass(Poller& poller, std::vector<float> batch) {
  try {
    poller.pass(std::move(batch));
  } catch (const std::exception& e) {
    return Error{std::string("recognizer failed: ") + e.what()};
  } catch (...) {
    return Error{"recognizer failed"};
  }
  return Ok{};
}

}  // namespace lectaro::asr
