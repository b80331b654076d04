// The road from a listening run's worker thread through its event sink to the
// window host's delivery on the main loop, with a stand-in for the recogniser
// and a thread standing in for the audio thread, so that ThreadSanitizer
// sees every thread that takes part.

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "asr/capture.h"
#include "asr/decoding.h"
#include "asr/listening.h"
#include "host/page_events.h"
#include "shell/app_state.h"
#include "shell/commands.h"

namespace lectaro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Stands in for sherpa-onnx: every 0.1 s of input decodes to one more word,
// and the third word ends the utterance.
class WordPerStep : public asr::Decoding {
 public:
  void accept(std::span<const float> samples_16k) override { pending_ += samples_16k.size(); }
  bool ready() override { return pending_ >= kStep; }
  void decode() override {
    pending_ -= kStep;
    text_ += text_.empty() ? "từ" : " từ";
  }
  std::optional<std::string> result_json() override { return R"({"text":")" + text_ + R"("})"; }
  bool is_endpoint() override { return text_.size() >= std::string("từ từ từ").size(); }
  void reset() override { text_.clear(); }

 private:
  static constexpr std::size_t kStep = 1600;
  std::size_t pending_ = 0;
  std::string text_;
};

// Loud samples into the run's buffer, as the capture callback gets them,
// until the owner goes.
class FakeMicrophone {
 public:
  explicit FakeMicrophone(std::shared_ptr<asr::PendingSamples> buffer)
      : thread_([this, capture = asr::CaptureCallback{std::move(buffer), 1}] {
          const std::vector<float> chunk(480, 0.1f);
          while (!done_.load()) {
            capture(chunk);
            std::this_thread::sleep_for(10ms);
          }
        }) {}
  ~FakeMicrophone() {
    done_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// A run whose worker polls a WordPerStep fed by a FakeMicrophone; both
// belong to the worker and go when it ends.
asr::RunningFlag start_fake_run(AppState& state, std::shared_ptr<host::EventSender> pages,
                                std::weak_ptr<asr::Decoding>* decoder_seen = nullptr) {
  auto decoding = std::make_shared<WordPerStep>();
  if (decoder_seen) *decoder_seen = decoding;
  return asr::start_worker(
      [decoding](const asr::EventSink& sink, const asr::RunningFlag& running) {
        auto buffer = std::make_shared<asr::PendingSamples>();
        FakeMicrophone microphone(buffer);
        EXPECT_TRUE(asr::poll_until_stopped(*decoding, *buffer, 48000.0f, sink, running).ok());
      },
      make_event_sink(std::move(pages), state.sink_leases.take()));
}

// What reached the pages, on the main thread, in order.
struct Delivered {
  std::vector<std::string> events;
  std::vector<std::string> scripts;
};

std::shared_ptr<host::PageEvents> pages_into(Delivered& delivered) {
  return std::make_shared<host::PageEvents>(
      [&delivered](const std::string& event, const std::string& script) {
        delivered.events.push_back(event);
        delivered.scripts.push_back(script);
      });
}

// Iterates the main loop until done() holds or the deadline passes.
template <class Done>
bool run_main_loop_until(Done done, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  const guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

std::string seen(const Delivered& delivered) {
  std::string out;
  for (const auto& script : delivered.scripts) out += script + "\n";
  return out.empty() ? "nothing" : out;
}

TEST(WorkerEvents, ReachThePagesInOrderAndTheWorkerEndsAfterStop) {
  AppState state;
  Delivered delivered;
  auto pages = pages_into(delivered);
  std::weak_ptr<asr::Decoding> decoder;
  state.listening.running = start_fake_run(state, pages, &decoder);

  const auto final_hypothesis = [&] {
    for (const auto& script : delivered.scripts)
      if (script.find(R"("isFinal":true)") != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(run_main_loop_until(final_hypothesis, 10s))
      << "waited for the utterance's final hypothesis; saw " << seen(delivered);
  // How many partial results come before the final one depends on how much
  // input a pass finds, which a busy machine changes; their order does not.
  EXPECT_EQ(delivered.scripts[0], R"(window.__lectaroEvent("asr:vad", true))");
  for (std::size_t i = 1; i < delivered.events.size(); ++i) {
    EXPECT_EQ(delivered.events[i], "asr:hypothesis") << seen(delivered);
    EXPECT_NE(delivered.scripts[i].find(R"({"text":"từ)"), std::string::npos)
        << delivered.scripts[i];
  }

  EXPECT_TRUE(end_listening(state, Clock::now() + 5s))
      << "the worker did not end within 5 s of the stop";
  EXPECT_TRUE(decoder.expired()) << "the worker ended without releasing its decoder";
  EXPECT_FALSE(state.listening.running.has_value());
  pages->close();
}

TEST(WorkerEvents, TheApplicationEndingWhileRunsEmitLeavesThemNothingToReach) {
  AppState state;
  Delivered delivered;
  auto pages = pages_into(delivered);

  // One run stopped and still winding down, one held: the end waits for both.
  state.listening.running = start_fake_run(state, pages);
  ASSERT_TRUE(run_main_loop_until([&] { return !delivered.events.empty(); }, 10s))
      << "waited for the first run's first event; saw " << seen(delivered);
  (*state.listening.running)->store(false);
  std::weak_ptr<asr::Decoding> held_decoder;
  state.listening.running = start_fake_run(state, pages, &held_decoder);
  const std::size_t before = delivered.events.size();
  ASSERT_TRUE(run_main_loop_until([&] { return delivered.events.size() > before + 2; }, 10s))
      << "waited for the second run's events; saw " << seen(delivered);

  // As the window host does when its loop has ended: the runs' senders stay
  // with their sinks, but reach no page.
  pages->close();
  pages.reset();
  const std::size_t at_close = delivered.events.size();
  EXPECT_TRUE(end_listening(state, Clock::now() + 5s))
      << "a worker did not end within 5 s of the stop";
  EXPECT_TRUE(held_decoder.expired());
  run_main_loop_until([] { return false; }, 100ms);
  EXPECT_EQ(delivered.events.size(), at_close);
}

}  // namespace
}  // namespace lectaro
