/*
 * Runs listening sessions on detached pthreads. start_worker hands a heap-held body, sink and flag
 * to worker_main, which owns them and releases them in a set order. The body built by
 * Listener::start waits its turn to build a recogniser, then opens the default input's stream with
 * a CaptureCallback that feeds a shared PendingSamples, then runs poll_until_stopped, which takes
 * the whole buffer into a guarded pass every 100 ms. Every set-up failure clears the flag before
 * an Error reaches the sink.
 */
#include "asr/listening.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "asr/capture.h"
#include "asr/poll.h"
#include "asr/recognizer.h"
#include "asr/recognizer_turns.h"
#include "audio/input.h"

namespace lectaro::asr {

nlohmann::ordered_json to_json(const Hypothesis& h) {
  nlohmann::ordered_json object;
  object["text"] = h.text;
  object["isFinal"] = h.is_final;
  object["t"] = h.t;
  return object;
}

namespace {

// Each take_all therefore carries about 100 ms of audio, for example 4800 mono samples at 48 kHz.
constexpr auto kPollInterval = std::chrono::milliseconds(100);
constexpr std::size_t kWorkerStackBytes = 2 * 1024 * 1024;

bool is_running(const RunningFlag& running) { return running->load(std::memory_order_relaxed); }

// Because the flag is cleared first, the sink already sees the run as stopped when it handles the
// Error.
void fail(const RunningFlag& running, const EventSink& sink, std::string text) {
  running->store(false, std::memory_order_relaxed);
  sink(Error{std::move(text)});
}

// The device, or the reason from a second lookup: with many clients at once
// the sound server may refuse one connection.
Result<std::unique_ptr<audio::InputDevice>> find_input_device(const audio::AudioInput& input) {
  Result<std::unique_ptr<audio::InputDevice>> device = input.default_input_device();
  return device ? std::move(device) : input.default_input_device();
}

// Everything the run creates is a local here, declared in the order of
// creation, so a set-up failure releases it in reverse; the microphone is
// released first at the normal exit.
void listen(std::int32_t num_threads, const audio::AudioInput& input, const RecognizerTurns& turns,
            const EventSink& sink, const RunningFlag& running) {
  std::optional<Result<RecognizerTurns::Held>> recognizer =
      turns.build([num_threads] { return build_recognizer(num_threads); }, running);
  // std::nullopt means the flag was cleared while waiting, and this path sends nothing to the
  // sink.
  if (!recognizer) return;  // stopped before its turn came
  if (!*recognizer) return fail(running, sink, recognizer->error());

  // Declared before the stream, so the buffer is still alive while the audio thread can append to
  // it.
  auto buffer = std::make_shared<PendingSamples>();

  Result<std::unique_ptr<audio::InputDevice>> found = find_input_device(input);
  if (!found) {
    // The page shows the short text; why there is none goes to the log.
    std::fprintf(stderr, "no input device: %s\n", found.error().c_str());
    return fail(running, sink, "no input device");
  }
  std::unique_ptr<audio::InputDevice> device = std::move(found).value();

  Result<audio::InputConfig> config = device->default_input_config();
  if (!config) return fail(running, sink, "input config: " + config.error());

  // The channel count comes from the same config as the stream, so the mono mix divides each frame
  // by the stream's real width.
  Result<std::unique_ptr<audio::InputStream>> built =
      device->build_input_stream(config.value(), CaptureCallback{buffer, config.value().channels},
                                 [](const std::string& text) { report_stream_error(text); });
  if (!built) return fail(running, sink, "build input stream: " + built.error());
  std::unique_ptr<audio::InputStream> microphone = std::move(built).value();

  if (Status played = microphone->play(); !played) {
    return fail(running, sink, "stream play: " + played.error());
  }

  RecognitionStream stream(recognizer->value().get());
  if (Status polled = poll_until_stopped(
          stream, *buffer, static_cast<float>(config.value().sample_rate), sink, running);
      !polled) {
    // The capture stops before the Error goes out.
    microphone.reset();
    return fail(running, sink, polled.error());
  }
  microphone.reset();
}

struct WorkerArgs {
  WorkerBody body;
  EventSink sink;
  RunningFlag running;
};

// Takes ownership of what start_worker released; the unique_ptr frees the struct when this
// returns. The body goes first, taking with it the copies of input and turns that it holds.
void* worker_main(void* raw) {
  std::unique_ptr<WorkerArgs> args(static_cast<WorkerArgs*>(raw));
  args->body(args->sink, args->running);
  args->body = nullptr;
  // The sink may hold what its owner waits for: it goes before the flag.
  args->sink = nullptr;
  args->running.reset();
  return nullptr;
}

[[noreturn]] void spawn_failed(int error) {
  std::fprintf(stderr, "failed to spawn the recognition worker thread: %s\n", std::strerror(error));
  std::abort();
}

}  // namespace

// The Poller is anchored at this moment. The flag is read before every pass, so a cleared flag
// ends the loop after at most one more sleep, and a failing pass returns its Status without
// sleeping.
Status poll_until_stopped(Decoding& stream, PendingSamples& buffer, float device_rate_hz,
                          const EventSink& sink, const RunningFlag& running) {
  Poller poller(stream, device_rate_hz, std::chrono::steady_clock::now(), sink);
  while (is_running(running)) {
    if (Status passed = guarded_pass(poller, buffer.take_all()); !passed) return passed;
    std::this_thread::sleep_for(kPollInterval);
  }
  return Ok{};
}

Listener::Listener() : Listener(std::make_shared<audio::CubebInput>()) {}

Listener::Listener(std::shared_ptr<const audio::AudioInput> input)
    : input_(std::move(input)), turns_(std::make_shared<RecognizerTurns>()) {}

// The lambda copies the shared_ptrs, so the worker keeps the input and the turns alive even if the
// Listener goes first.
RunningFlag Listener::start(std::int32_t num_threads, EventSink sink) const {
  return start_worker(
      [num_threads, input = input_, turns = turns_](const EventSink& sink,
                                                    const RunningFlag& running) {
        listen(num_threads, *input, *turns, sink, running);
      },
      std::move(sink));
}

RunningFlag start_worker(WorkerBody body, EventSink sink) {
  // Starts true; one handle goes to the worker and the other returns to the caller.
  auto running = std::make_shared<std::atomic<bool>>(true);
  auto args = std::make_unique<WorkerArgs>(WorkerArgs{std::move(body), std::move(sink), running});

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kWorkerStackBytes);
  // Nothing joins the thread; its resources are given back when worker_main returns.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, worker_main, args.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) spawn_failed(rc);
  // Ownership is released only after pthread_create succeeds; on failure spawn_failed aborts
  // first.
  static_cast<void>(args.release());  // the worker owns it now
  return running;
}

}  // namespace lectaro::asr
