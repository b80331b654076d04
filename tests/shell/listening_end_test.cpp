// The program's end against a real listening run that is held up in its
// set-up: the sound server stands in and the recogniser is the tiny model's.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "asr/listening.h"
#include "fake_host.h"
#include "shell/commands.h"
#include "stand_in_input.h"
#include "test_home.h"

namespace lectaro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::FakeApp;
using testing::FakeWindow;

constexpr auto kDeadline = 60s;

TEST(ListeningEnd, GivesUpOnAWorkerThatDoesNotEndInTime) {
  asr::TestHome home;
  ASSERT_TRUE(home.make_model("xin chào"));
  auto input = std::make_shared<asr::StandInInput>(
      asr::StandInInput::Answers{.play_waits_for_release = true});
  const asr::Listener listener(input);
  const StartRun start_run = [&listener](std::int32_t num_threads, asr::EventSink sink) {
    return listener.start(num_threads, std::move(sink));
  };
  FakeApp app;
  FakeWindow main;
  app.add_window(main);
  ASSERT_TRUE(handle_command(app, app.app_state(), main, "start_listening",
                             nlohmann::json::object(), start_run)
                  .ok());
  {
    std::unique_lock lock(input->seen->mutex);
    ASSERT_TRUE(input->seen->changed.wait_for(lock, kDeadline, [&] {
      return input->seen->playing;
    })) << "timed out waiting for the run to start its stream";
  }

  // The stream's start does not return: the run cannot see its stop.
  EXPECT_FALSE(end_listening(app.app_state(), Clock::now() + 300ms));
  input->seen->release_play();
  EXPECT_TRUE(end_listening(app.app_state(), Clock::now() + kDeadline))
      << "timed out waiting for the worker to end once its stream started";
  EXPECT_EQ(input->seen->streams_alive.load(), 0);
  EXPECT_TRUE(app.events().empty()) << "a stopped run reports nothing";
}

}  // namespace
}  // namespace lectaro
