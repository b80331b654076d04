// Real listening runs: the virtual microphone of a private PulseAudio daemon
// (tests/e2e/with-desktop --sound-only), espeak-ng speech played into it,
// and the real recogniser with the tiny generated model.

#include "asr/listening.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "events.h"
#include "stand_in_input.h"
#include "test_home.h"

namespace lectaro::asr {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What every wait for the sound server or the worker allows: enough for a busy machine.
constexpr auto kDeadline = 60s;

// Runs check before each 10 ms sleep and returns true as soon as it holds. It returns false only
// when a check made after the deadline has also failed, so even a zero timeout checks at least
// once.
template <class Check>
bool eventually(Check check, std::chrono::milliseconds timeout = kDeadline) {
  for (const auto deadline = Clock::now() + timeout; !check(); std::this_thread::sleep_for(10ms)) {
    if (Clock::now() > deadline) return false;
  }
  return true;
}

// Gives everything the shell command wrote to stdout and drops its exit status. A failed popen
// gives an empty string, which callers read as nothing listed.
std::string shell_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[256];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) out += chunk;
  ::pclose(pipe);
  return out;
}

// The sound server's streams of one kind ("sink-inputs", "source-outputs"), one a line.
std::string streams(const std::string& kind) { return shell_output("pactl list short " + kind); }

// While gtest captures stderr, descriptor 2 is the file it collects into.
std::string captured_stderr_so_far() {
  // Opening the descriptor's /proc path gives a fresh read from the start of the file, so the text
  // covers everything collected so far and not only what lies past the current offset.
  std::ifstream in("/proc/self/fd/2", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A shell command left running until the owner goes.
class Background {
 public:
  // The child leads its own process group and execs the command in place of the shell, so pid_ is
  // the command itself and the destructor's SIGTERM reaches it directly. 127 is the child's exit
  // status when execl fails.
  explicit Background(const std::string& command) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  // Only one owner may signal and reap the child.
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  // Reaping after SIGTERM leaves no zombie, and the player's stream is gone before the next test
  // sets up.
  ~Background() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_;
};

// Shared between the test thread and the sink the worker calls. Every field is guarded by mutex,
// and changed is notified after each event is added.
struct Log {
  std::mutex mutex;
  std::condition_variable changed;
  // Each text keeps its arrival time so texts(from) can keep only what came after a given moment.
  std::vector<std::pair<Clock::time_point, std::string>> events;
  // One entry per error event: whether the run's flag was still set when the sink received it.
  std::vector<bool> running_at_error;
  // The pactl source-outputs listing taken at each error; an empty string means no capture stream
  // was open.
  std::vector<std::string> source_outputs_at_error;
};

// Starts a listening run whose sink records into the log; `released` expires when
// the worker has let its sink go.
struct Probe {
  // The sink captures this pointer too, so the log stays valid for as long as the worker holds any
  // copy of the sink.
  std::shared_ptr<Log> log = std::make_shared<Log>();
  // Only the sink holds the token, so this expires once every copy of the sink has been destroyed.
  std::weak_ptr<int> released;
  RunningFlag running;

  explicit Probe(const Listener& listener = Listener()) {
    auto token = std::make_shared<int>(0);
    released = token;
    // The run can fail before start() has returned its flag.
    std::promise<RunningFlag> started;
    // An error can reach the sink on the worker thread before start() has returned. The sink
    // therefore gets the flag through this future, and its flag.get() blocks until set_value
    // below.
    std::shared_future<RunningFlag> flag = started.get_future().share();
    EventSink sink = [log = log, token, flag](AsrEvent event) {
      std::string text = describe(event);
      if (std::holds_alternative<Error>(event)) {
        // The flag is read only for errors, to record whether the run had already cleared it
        // before reporting.
        const bool still = flag.get()->load();
        // The listing is taken before the lock, so the shell call never runs while the mutex is
        // held.
        const std::string outputs = shell_output("pactl list short source-outputs");
        std::lock_guard<std::mutex> lock(log->mutex);
        log->running_at_error.push_back(still);
        log->source_outputs_at_error.push_back(outputs);
      }
      // Every event, errors included, is logged and wakes wait_for_event.
      std::lock_guard<std::mutex> lock(log->mutex);
      log->events.emplace_back(Clock::now(), std::move(text));
      log->changed.notify_all();
    };
    running = listener.start(2, std::move(sink));
    // Unblocks a sink that is already waiting in flag.get().
    started.set_value(running);
  }

  // The texts logged at or after from; the default minimum time point keeps them all.
  std::vector<std::string> texts(Clock::time_point from = Clock::time_point::min()) {
    std::lock_guard<std::mutex> lock(log->mutex);
    std::vector<std::string> out;
    for (const auto& [at, text] : log->events) {
      if (at >= from) out.push_back(text);
    }
    return out;
  }

  // The predicate is checked before the first wait and again on each notify, so an event already
  // logged returns at once. The result is false only on timeout.
  bool wait_for_event(const std::string& text, std::chrono::milliseconds timeout = kDeadline) {
    std::unique_lock<std::mutex> lock(log->mutex);
    return log->changed.wait_for(lock, timeout, [&] {
      for (const auto& e : log->events) {
        if (e.second == text) return true;
      }
      return false;
    });
  }

  bool wait_until_released() {
    return eventually([&] { return released.expired(); });
  }

  // The run's capture stream is open: speech played from now on reaches it.
  bool wait_until_recording() {
    // Any capture stream on the sound server counts, so this identifies the run's own stream only
    // while nothing else is recording.
    return eventually([] { return !streams("source-outputs").empty(); });
  }
};

// compare takes at most prefix.size() characters from position 0. A shorter s compares unequal, so
// the result is false.
bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

class ListeningRun : public testing::Test {
 protected:
  // Fails the suite unless PULSE_SERVER is set. It then synthesises the sentence once with
  // espeak-ng and resamples it with sox to 48 kHz mono, the feed sink's rate and channel count,
  // for every test to play.
  static void SetUpTestSuite() {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr)
        << "run under tests/e2e/with-desktop --sound-only";
    // Allocated once for the whole suite and deleted in TearDownTestSuite; root() is the folder
    // the two wave files go to.
    speech_dir_ = new TestHome();
    const std::string dir = speech_dir_->root().string();
    ASSERT_EQ(std::system(("espeak-ng -v vi -s 150 -w '" + dir + "/speech.wav' " +
                           "'xin chào các bạn hôm nay trời đẹp lắm' && sox '" + dir +
                           "/speech.wav' -r 48000 -c 1 '" + dir + "/speech48.wav'")
                              .c_str()),
              0);
  }
  static void TearDownTestSuite() { delete speech_dir_; }

  // Makes a model for the same sentence. It then keeps zeros playing into feed so the source the
  // run records from carries a steady, silent signal. The wait ensures that player's stream exists
  // before the test begins.
  void SetUp() override {
    ASSERT_TRUE(home_.make_model("xin chào các bạn hôm nay trời đẹp lắm"));
    silence_ = std::make_unique<Background>(
        "pacat --playback --device=feed --rate=48000 --channels=1 --format=s16le "
        "--latency-msec=50 </dev/zero");
    ASSERT_TRUE(eventually([] { return !streams("sink-inputs").empty(); }))
        << "timed out waiting for the silence to play into the feed";
  }
  // The Background destructor waits for pacat to exit.
  void TearDown() override { silence_.reset(); }

  // Blocks until paplay has played the whole file into feed, and asserts that it exited 0.
  static void play_speech() {
    ASSERT_EQ(
        std::system(
            ("paplay --device=feed '" + speech_dir_->root().string() + "/speech48.wav'").c_str()),
        0);
  }

  // Shared by the suite; the per-test home_ only holds the model.
  static TestHome* speech_dir_;
  TestHome home_;
  std::unique_ptr<Background> silence_;
};

TestHome* ListeningRun::speech_dir_ = nullptr;

TEST_F(ListeningRun, SpeechGivesGrowingPartialsThenAFinalAndNothingAfterStop) {
  Probe run;
  // Speech played before the capture stream opens would be lost, so playback waits for it.
  ASSERT_TRUE(run.wait_until_recording()) << "timed out waiting for the capture stream";
  play_speech();
  // The run is taken as done once speech has ended ("vad false") and a final has arrived.
  ASSERT_TRUE(eventually([&] {
    const std::vector<std::string> events = run.texts();
    return std::find(events.begin(), events.end(), "vad false") != events.end() &&
           std::any_of(events.begin(), events.end(),
                       [](auto& e) { return starts_with(e, "final "); });
  })) << "timed out waiting for the final and the end of speech; saw "
      << testing::PrintToString(run.texts());
  // Room for what must not come: a second final, more speech activity.
  std::this_thread::sleep_for(1s);

  const std::vector<std::string> events = run.texts();
  ASSERT_FALSE(events.empty());
  // Nothing may be sent during the silence before the speech, not even a partial.
  EXPECT_EQ(events.front(), "vad true");
  std::vector<std::string> vads;
  for (const std::string& e : events) {
    if (starts_with(e, "vad ")) vads.push_back(e);
  }
  // vads cannot be empty here, because the wait above saw "vad false".
  EXPECT_EQ(vads.back(), "vad false") << "speech activity ends false in silence";

  std::vector<std::string> partials;
  std::vector<std::string> finals;
  // The 8-character "partial " and 6-character "final " prefixes are cut off so the texts compare
  // directly.
  for (const std::string& e : events) {
    if (starts_with(e, "partial ")) {
      EXPECT_TRUE(finals.empty()) << "a partial after the final: " << e;
      partials.push_back(e.substr(8));
    } else if (starts_with(e, "final ")) {
      finals.push_back(e.substr(6));
    }
  }
  ASSERT_GE(partials.size(), 2u) << testing::PrintToString(events);
  // Each partial must be strictly longer than the one before and start with it, as "xin" then "xin
  // chào".
  for (std::size_t i = 1; i < partials.size(); ++i) {
    EXPECT_TRUE(partials[i].size() > partials[i - 1].size() &&
                starts_with(partials[i], partials[i - 1]))
        << partials[i - 1] << " -> " << partials[i];
  }
  ASSERT_EQ(finals.size(), 1u) << testing::PrintToString(events);
  EXPECT_TRUE(starts_with(finals[0], partials.back()));
  // The recogniser's text may begin with a space.
  EXPECT_TRUE(starts_with(finals[0], "xin chào") || starts_with(finals[0], " xin chào"));

  // Clearing the flag asks the worker to stop; the worker shows it has stopped by dropping the
  // sink.
  run.running->store(false);
  ASSERT_TRUE(run.wait_until_released()) << "timed out waiting for the worker to let its sink go";
  // A count of 1 means no other copy of the flag is left, neither the worker's nor the one in the
  // sink's future.
  EXPECT_EQ(run.running.use_count(), 1);
  const auto stopped = Clock::now();
  play_speech();
  std::this_thread::sleep_for(1s);
  // Speech played after the stop must produce nothing.
  EXPECT_TRUE(run.texts(stopped).empty());
}

// A socket path that does not exist makes the run's device lookup fail. The saved address is put
// back before the expectations so the suite's later tests still reach the server.
TEST_F(ListeningRun, NoInputDeviceIsReportedAfterRunningIsCleared) {
  const std::string server = std::getenv("PULSE_SERVER");
  ::setenv("PULSE_SERVER", "unix:/nonexistent/native", 1);
  Probe run;
  ASSERT_TRUE(run.wait_until_released()) << "timed out waiting for the worker to let its sink go";
  // A direct lookup made while the bad address is still set gives the detailed reason, which the
  // run's event text does not carry.
  const Result<std::unique_ptr<audio::InputDevice>> device =
      audio::CubebInput().default_input_device();
  ::setenv("PULSE_SERVER", server.c_str(), 1);
  EXPECT_EQ(run.texts(), std::vector<std::string>{"error no input device"});
  // The run had cleared its flag before it sent the error.
  EXPECT_EQ(run.log->running_at_error, std::vector<bool>{false});
  EXPECT_FALSE(run.running->load());
  // The reason, for the log: where cubeb has its ALSA backend it falls back to that.
  ASSERT_FALSE(device);
  // Either text is accepted, depending on whether cubeb can fall back to its ALSA backend.
  EXPECT_TRUE(starts_with(device.error(), "no PulseAudio or PipeWire sound server answers") ||
              starts_with(device.error(), "no audio backend starts"))
      << device.error();
}

TEST_F(ListeningRun, MissingModelOpensNoMicrophone) {
  // Removing the model makes the run fail at its first step.
  std::filesystem::remove_all(home_.model());
  Probe run;
  ASSERT_TRUE(run.wait_until_released()) << "timed out waiting for the worker to let its sink go";
  EXPECT_EQ(run.texts(),
            std::vector<std::string>{"error model not found at " + home_.model().string() +
                                     " -- run scripts/fetch-model"});
  EXPECT_EQ(run.log->running_at_error, std::vector<bool>{false});
  // The empty listing shows that no capture stream was ever opened; the silence player is a
  // sink-input and does not appear here.
  EXPECT_EQ(run.log->source_outputs_at_error, std::vector<std::string>{""});
}

TEST_F(ListeningRun, DeviceRemovedMidRunWritesOneLineAndSendsNothing) {
  Probe run;
  ASSERT_TRUE(run.wait_until_recording()) << "timed out waiting for the capture stream";
  // The player fails too when its sink goes.
  std::thread speaker([] {
    (void)!std::system(
        ("paplay --device=feed '" + speech_dir_->root().string() + "/speech48.wav' 2>/dev/null")
            .c_str());
  });
  // Waiting for "vad true" makes sure the played speech is reaching the run before the device
  // goes.
  ASSERT_TRUE(run.wait_for_event("vad true"))
      << "timed out waiting for speech; saw " << testing::PrintToString(run.texts());
  // Capturing begins only now, so only what the removal writes to stderr is counted.
  testing::internal::CaptureStderr();
  // awk prints the first field, the module index, of the module-null-sink line, with no newline.
  const std::string module = shell_output(
      "pactl list short modules | awk '$2 == \"module-null-sink\" {printf \"%s\", $1}'");
  ASSERT_FALSE(module.empty());
  // Unloading the module removes feed and its monitor source, which is the run's capture device.
  ASSERT_EQ(std::system(("pactl unload-module " + module + " 2>/dev/null").c_str()), 0);
  const auto removed = Clock::now();
  // paplay exits with an error once its sink has gone, so the join returns.
  speaker.join();
  // The first newline in the captured text marks the first complete line.
  const bool reported =
      eventually([] { return captured_stderr_so_far().find('\n') != std::string::npos; });
  // Room for what must not come: events from the lost stream, a second line.
  std::this_thread::sleep_for(1s);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(reported) << "timed out waiting for the stream error on stderr";

  // Events within 300 ms of the removal are allowed as already under way; anything later would
  // have come from the lost stream.
  EXPECT_TRUE(run.texts(removed + 300ms).empty()) << testing::PrintToString(run.texts(removed));
  // Exactly one line must have been written.
  EXPECT_EQ(err,
            "audio stream error: The requested device is no longer available. For example, it has "
            "been unplugged.\n");
  EXPECT_TRUE(run.running->load()) << "the run goes on";

  run.running->store(false);
  EXPECT_TRUE(run.wait_until_released()) << "timed out waiting for the worker to let its sink go";
  // Recreates feed and makes its monitor the default source again, so the suite's later tests can
  // record.
  ASSERT_EQ(std::system("pactl load-module module-null-sink sink_name=feed rate=48000 channels=1 "
                        ">/dev/null && pactl set-default-source feed.monitor"),
            0);
}

// The set-up steps after the recogniser, against a stand-in for the sound
// server: the real recogniser, no sound.
class ListeningSetUp : public testing::Test {
 protected:
  // A real model is made for the recogniser; the sound side comes from StandInInput.
  void SetUp() override { ASSERT_TRUE(home_.make_model("xin chào")); }

  TestHome home_;
};

// Each case stops at a different set-up step. The counts show how far the run got: a missing
// device is looked up twice, every later failure follows one lookup, and only a failed play had
// built a stream.
TEST_F(ListeningSetUp, EachFailingStepEndsTheRunWithItsText) {
  struct Case {
    const char* name;
    StandInInput::Answers answers;
    std::string event;
    int lookups;
    int streams_built;
  };
  const std::string gone =
      "The requested device is no longer available. For example, it has been unplugged.";
  const std::vector<Case> cases = {
      {"no device at either lookup", {.lookups_finding_none = 2}, "error no input device", 2, 0},
      {"no configuration",
       {.config_error = "The requested stream type is not supported by the device."},
       "error input config: The requested stream type is not supported by the device.",
       1,
       0},
      {"no stream", {.build_error = gone}, "error build input stream: " + gone, 1, 0},
      {"the stream does not start", {.play_error = gone}, "error stream play: " + gone, 1, 1},
  };
  for (const Case& c : cases) {
    // A fresh StandInInput per case keeps the counts separate.
    auto input = std::make_shared<StandInInput>(c.answers);
    Probe run{Listener(input)};
    ASSERT_TRUE(run.wait_until_released())
        << c.name << ": timed out waiting for the worker to let its sink go";
    EXPECT_EQ(run.texts(), std::vector<std::string>{c.event}) << c.name;
    // The flag is already cleared when each error is sent.
    EXPECT_EQ(run.log->running_at_error, std::vector<bool>{false}) << c.name;
    EXPECT_EQ(input->seen->lookups.load(), c.lookups) << c.name;
    EXPECT_EQ(input->seen->streams_built.load(), c.streams_built) << c.name;
    // Even in the play case, the stream that was built must be destroyed.
    EXPECT_EQ(input->seen->streams_alive.load(), 0) << c.name << ": the stream was not released";
  }
}

// With many clients at once the sound server may refuse one connection.
TEST_F(ListeningSetUp, ADeviceFoundAtTheSecondLookupListens) {
  // lookups_finding_none = 1 makes the first lookup find nothing and the second succeed.
  auto input = std::make_shared<StandInInput>(StandInInput::Answers{.lookups_finding_none = 1});
  Probe run{Listener(input)};
  ASSERT_TRUE(eventually([&] { return input->seen->streams_alive.load() == 1; }))
      << "timed out waiting for the stream; saw " << testing::PrintToString(run.texts());
  EXPECT_EQ(input->seen->lookups.load(), 2);
  run.running->store(false);
  ASSERT_TRUE(run.wait_until_released()) << "timed out waiting for the worker to let its sink go";
  // The failed first lookup produces no event, and stopping produces none either.
  EXPECT_TRUE(run.texts().empty()) << testing::PrintToString(run.texts());
  EXPECT_EQ(input->seen->streams_alive.load(), 0);
}

// With the real recogniser: while two runs hold theirs, a third waits for
// its turn to build, and one stopped meanwhile ends without a word and
// without touching the device.
TEST_F(ListeningSetUp, RunsStoppedBeforeTheirTurnBuildNothing) {
  // play_waits_for_release keeps each stream's play blocked until release_play is called.
  auto input =
      std::make_shared<StandInInput>(StandInInput::Answers{.play_waits_for_release = true});
  const Listener listener(input);
  std::vector<std::unique_ptr<Probe>> holding;
  // Two runs hold the recogniser and block in play.
  for (int i = 0; i < 2; ++i) holding.push_back(std::make_unique<Probe>(listener));
  // Both streams must have been built before the waiting runs are added.
  ASSERT_TRUE(eventually([&] { return input->seen->streams_built.load() == 2; }))
      << "timed out waiting for two runs' streams; saw " << input->seen->streams_built.load();
  std::vector<std::unique_ptr<Probe>> waiting;
  // Eighteen more runs, each stopped at once while the first two still hold their turn.
  for (int i = 0; i < 18; ++i) {
    waiting.push_back(std::make_unique<Probe>(listener));
    waiting.back()->running->store(false);
  }
  for (const auto& run : holding) run->running->store(false);
  // Stopping the holders first means that when their play returns, they find the flag already
  // cleared.
  input->seen->release_play();
  // Every run, holding or waiting, must end without sending anything.
  for (const auto& runs : {&holding, &waiting}) {
    for (const auto& run : *runs) {
      ASSERT_TRUE(run->wait_until_released()) << "timed out waiting for a run to end";
      EXPECT_TRUE(run->texts().empty()) << testing::PrintToString(run->texts());
    }
  }
  // Only the two holders ever built a stream; none of the eighteen stopped runs built one.
  EXPECT_EQ(input->seen->streams_built.load(), 2);
  EXPECT_EQ(input->seen->streams_alive.load(), 0);
}

}  // namespace
}  // namespace lectaro::asr
