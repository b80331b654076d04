// The turns with stand-in builds: what they let through, in what order.

#include "asr/recognizer_turns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace lectaro::asr {
namespace {

using namespace std::chrono_literals;

// Bounds each wait on a future, so a run that never leaves its wait fails the test instead of
// hanging it.
constexpr auto kDeadline = 60s;

// Each run gets its own shared flag, starting true; storing false tells turns.build to stop
// waiting.
RunningFlag running_flag() { return std::make_shared<std::atomic<bool>>(true); }

// A build that records how many run at once; its recogniser is empty.
struct CountingBuild {
  // now counts the builds in progress, most the highest now ever seen, and calls every build
  // started.
  std::atomic<int> now{0};
  std::atomic<int> most{0};
  std::atomic<int> calls{0};

  RecognizerTurns::Build function(bool fails = false) {
    return [this, fails]() -> Result<Recognizer> {
      calls.fetch_add(1);
      // at_once includes this build; on failure compare_exchange_weak reloads seen, so the loop
      // ends once most is at least at_once.
      const int at_once = now.fetch_add(1) + 1;
      int seen = most.load();
      while (at_once > seen && !most.compare_exchange_weak(seen, at_once)) {
      }
      // The sleep widens the window in which overlapping builds would be caught.
      std::this_thread::sleep_for(5ms);
      now.fetch_sub(1);
      if (fails) return Error{"no model"};
      return Recognizer(nullptr);
    };
  }
};

TEST(RecognizerTurns, BuildOneAtATime) {
  const RecognizerTurns turns;
  CountingBuild build;
  std::vector<std::thread> runs;
  for (int i = 0; i < 8; ++i) {
    runs.emplace_back([&] {
      // Released at once, so two alive never hold the others back.
      auto held = turns.build(build.function(), running_flag());
      // held must be present, so the run was not stopped, and must hold a successful Result.
      EXPECT_TRUE(held && *held);
    });
  }
  for (auto& run : runs) run.join();
  EXPECT_EQ(build.calls.load(), 8);
  // All eight built, and most of 1 shows no two overlapped.
  EXPECT_EQ(build.most.load(), 1);
}

TEST(RecognizerTurns, AThirdWaitsWhileTwoAreAliveAndBuildsNothingOnceStopped) {
  const RecognizerTurns turns;
  CountingBuild build;
  auto first = turns.build(build.function(), running_flag());
  auto second = turns.build(build.function(), running_flag());
  ASSERT_TRUE(first && *first && second && *second);

  const RunningFlag stopped_run = running_flag();
  // std::launch::async gives each call its own thread, so both can block in turns.build at once.
  auto stopped = std::async(std::launch::async,
                            [&] { return turns.build(build.function(), stopped_run).has_value(); });
  const RunningFlag waiting_run = running_flag();
  auto waiting = std::async(std::launch::async,
                            [&] { return turns.build(build.function(), waiting_run).has_value(); });
  // Stopping this flag must wake that run: it returns no value and builds nothing.
  stopped_run->store(false);
  ASSERT_EQ(stopped.wait_for(kDeadline), std::future_status::ready)
      << "timed out waiting for the stopped run to leave its wait";
  EXPECT_FALSE(stopped.get());
  // Two calls so far: neither waiting run has built.
  EXPECT_EQ(build.calls.load(), 2) << "a build while two were alive";

  // Resetting the optional destroys the held result and frees a place.
  first.reset();  // released: the waiting run's turn comes
  ASSERT_EQ(waiting.wait_for(kDeadline), std::future_status::ready)
      << "timed out waiting for the turn after a release";
  EXPECT_TRUE(waiting.get());
  // Only the waiting run built; the stopped one never did.
  EXPECT_EQ(build.calls.load(), 3);
}

TEST(RecognizerTurns, AFailedBuildHoldsNoPlaceAndAStoppedRunNoTurn) {
  const RecognizerTurns turns;
  CountingBuild build;
  const RunningFlag stopped = running_flag();
  stopped->store(false);
  // A run stopped before it asks gets no value, and the build function is never called.
  EXPECT_FALSE(turns.build(build.function(), stopped).has_value());
  EXPECT_EQ(build.calls.load(), 0);

  // Three failures in a row, more than the places the alive limit allows, show that a failed build
  // keeps none.
  for (int i = 0; i < 3; ++i) {
    auto failed = turns.build(build.function(true), running_flag());
    ASSERT_TRUE(failed.has_value());
    ASSERT_FALSE(*failed);
    EXPECT_EQ(failed->error(), "no model");
  }
  // Both places are still free after the failures, so two builds succeed without waiting.
  auto first = turns.build(build.function(), running_flag());
  auto second = turns.build(build.function(), running_flag());
  EXPECT_TRUE(first && *first && second && *second);
}

}  // namespace
}  // namespace lectaro::asr
