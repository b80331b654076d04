#pragma once
// One poll pass of the recognition worker: speech activity of the batch,
// resampling, decoding and the events that follow from the result.

#include <chrono>
#include <span>
#include <string>
#include <vector>

#include "asr/decoding.h"
#include "asr/listening.h"
#include "common/result.h"

namespace lectaro::asr {

// Root mean square of the batch above 0.008, strictly; an empty batch is
// not asked.
bool speech_present(std::span<const float> batch);

class Poller {
 public:
  Poller(Decoding& stream, float device_rate_hz, std::chrono::steady_clock::time_point start,
         const EventSink& sink);

  void pass(std::vector<float> batch);

 private:
  void emit_result();

  Decoding& stream_;
  float device_rate_hz_;
  std::chrono::steady_clock::time_point start_;
  const EventSink& sink_;
  std::string last_text_;
  bool last_speaking_ = false;
};

// One pass, with anything the recogniser throws turned into the error that
// ends the run: sherpa-onnx throws out of its decoding calls on a model it
// accepted but cannot run.
Status guarded_pass(Poller& poller, std::vector<float> batch);

}  // namespace lectaro::asr
