#pragma once
// A listening run: captures the default microphone, recognises speech and
// reports to an event sink until its running flag is cleared.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace lectaro::audio {
class AudioInput;
}

namespace lectaro::asr {

class Decoding;
class PendingSamples;
class RecognizerTurns;

// One recognition result: the whole transcript of the current utterance, in
// UTF-8 (the worker cleans the recogniser's text as it reads it).
struct Hypothesis {
  std::string text;
  bool is_final = false;
  std::uint64_t t = 0;  // milliseconds since the worker began polling
};

// The object {"text":…,"isFinal":…,"t":…}, keys in that order.
nlohmann::ordered_json to_json(const Hypothesis& h);

struct Vad {
  bool speaking = false;
};

// The Error kind is lectaro::Error: why the run could not set itself up.
using AsrEvent = std::variant<Hypothesis, Vad, Error>;

// Called only on the run's worker thread; released when the worker ends.
using EventSink = std::function<void(AsrEvent)>;

// True while the run should go on. Shared by the worker and the caller.
using RunningFlag = std::shared_ptr<std::atomic<bool>>;

// Starts the program's listening runs, each capturing from one audio input.
// Its runs take turns to build their recognisers (RecognizerTurns).
class Listener {
 public:
  // From the sound server's default input device.
  Listener();
  explicit Listener(std::shared_ptr<const audio::AudioInput> input);

  // Starts a run on a detached worker thread and returns its flag at once.
  // A run stopped before its turn to build ends without a word; set-up
  // failures reach the sink as Error after the flag is cleared. A thread
  // that cannot be created ends the process.
  RunningFlag start(std::int32_t num_threads, EventSink sink) const;

 private:
  std::shared_ptr<const audio::AudioInput> input_;
  std::shared_ptr<const RecognizerTurns> turns_;
};

// What a worker does with its sink and its handle to the flag.
using WorkerBody = std::function<void(const EventSink&, const RunningFlag&)>;

// Listener::start with another body: runs it on a detached worker thread, then
// releases the sink and, last, the worker's handle to the flag.
RunningFlag start_worker(WorkerBody body, EventSink sink);

// The worker once it is set up: a poll pass over what the capture callback
// gathered, then a sleep, for as long as the flag reads true. Fails with
// what a pass threw; the caller ends the run with it.
Status poll_until_stopped(Decoding& stream, PendingSamples& buffer, float device_rate_hz,
                          const EventSink& sink, const RunningFlag& running);

}  // namespace lectaro::asr
