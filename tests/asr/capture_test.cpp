/*
 * Tests that CaptureCallback appends the mean of each interleaved frame to PendingSamples and that
 * take_all drains the buffer. It also checks that concurrent appends and takes lose or repeat no
 * sample, and that report_stream_error writes whole lines from many threads.
 */
#include "asr/capture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <thread>
#include <vector>

namespace lectaro::asr {
namespace {

// Bit patterns are compared, so -0.0f and 0.0f differ, which float equality would not show.
std::vector<std::uint32_t> bits(const std::vector<float>& v) {
  std::vector<std::uint32_t> out;
  for (const float x : v) out.push_back(std::bit_cast<std::uint32_t>(x));
  return out;
}

TEST(CaptureCallback, MixesEachFrameToItsMean) {
  struct Case {
    const char* name;
    std::uint32_t channels;
    std::vector<float> captured;
    std::vector<float> appended;
  };
  // Stereo: (0.2+0.4)/2 = 0.3 and (-0.6+0.6)/2 = 0. With the short chunk, the lone 0.6 gives 0.6/2
  // = 0.3.
  const std::vector<Case> cases = {
      {"stereo", 2, {0.2f, 0.4f, -0.6f, 0.6f}, {0.3f, 0.0f}},
      {"mono is unchanged, negative zero included", 1, {0.1f, -0.0f, -0.7f}, {0.1f, -0.0f, -0.7f}},
      {"a frame of negative zeros stays negative", 2, {-0.0f, -0.0f}, {-0.0f}},
      {"short last chunk is divided by the channel count", 2, {0.2f, 0.4f, 0.6f}, {0.3f, 0.3f}},
      {"empty buffer appends nothing", 2, {}, {}},
  };
  for (const Case& c : cases) {
    auto buffer = std::make_shared<PendingSamples>();
    const CaptureCallback capture{buffer, c.channels};
    // A first frame of 0.5s comes before each case, so expected starts with 0.5 and even the empty
    // case checks that the buffer kept it.
    capture(std::vector<float>(c.channels, 0.5f));
    capture(c.captured);
    std::vector<float> expected{0.5f};
    expected.insert(expected.end(), c.appended.begin(), c.appended.end());
    EXPECT_EQ(bits(buffer->take_all()), bits(expected)) << c.name;
  }
}

TEST(PendingSamples, TakeAllEmptiesTheBuffer) {
  auto buffer = std::make_shared<PendingSamples>();
  const CaptureCallback capture{buffer, 1};
  capture(std::vector<float>{1, 2});
  EXPECT_EQ(buffer->take_all(), (std::vector<float>{1, 2}));
  EXPECT_TRUE(buffer->take_all().empty());
  capture(std::vector<float>{3});
  capture(std::vector<float>{4, 5});
  EXPECT_EQ(buffer->take_all(), (std::vector<float>{3, 4, 5}));
}

// Appends from an "audio thread" while the worker takes batches: every
// sample comes out exactly once, in order.
TEST(PendingSamples, NoSampleLostOrDuplicatedAcrossThreads) {
  // 20000 chunks of 7 make 140000 samples, each equal to its own index, and every one of them is
  // exact in float.
  constexpr int kBuffers = 20000;
  constexpr int kFrames = 7;
  auto buffer = std::make_shared<PendingSamples>();
  std::thread audio([capture = CaptureCallback{buffer, 1}] {
    std::vector<float> chunk(kFrames);
    for (int b = 0; b < kBuffers; ++b) {
      for (int i = 0; i < kFrames; ++i) chunk[i] = static_cast<float>(b * kFrames + i);
      capture(chunk);
    }
  });
  std::vector<float> received;
  // Spins until the full count arrives; take_all may hand back empty batches in the meantime.
  while (received.size() < static_cast<std::size_t>(kBuffers * kFrames)) {
    const std::vector<float> batch = buffer->take_all();
    received.insert(received.end(), batch.begin(), batch.end());
  }
  audio.join();
  // After the join, the audio thread has appended everything, so nothing may remain.
  EXPECT_TRUE(buffer->take_all().empty());
  for (std::size_t i = 0; i < received.size(); ++i) {
    ASSERT_EQ(received[i], static_cast<float>(i)) << "at " << i;
  }
}

TEST(StreamErrorCallback, WritesWholeLinesFromAnyThread) {
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 50; ++i) report_stream_error("device gone");
    });
  }
  for (std::thread& t : threads) t.join();
  const std::string out = testing::internal::GetCapturedStderr();
  std::string expected;
  // 4 threads times 50 calls gives 200 lines; any two lines that interleave break the equality.
  for (int i = 0; i < 200; ++i) expected += "audio stream error: device gone\n";
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace lectaro::asr
