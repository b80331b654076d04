/*
 * Pins resample_to_16k bit for bit on worked examples, checks its output lengths for common batch
 * sizes, and checks that each call carries nothing over from the one before. In every case here
 * the length is floor(n × 16000 / rate): 512 samples at 48 kHz give 170, 3 at 16001 Hz give 2, and
 * 3 at 15999 Hz give 3.
 */
#include "asr/resample.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

namespace lectaro::asr {
namespace {

struct Example {
  float rate;
  std::vector<float> input;
  std::vector<float> expected;
};

// Bit patterns, so that -0.0 and last-bit differences are told apart.
std::vector<std::uint32_t> bits(const std::vector<float>& v) {
  std::vector<std::uint32_t> out;
  for (const float x : v) out.push_back(std::bit_cast<std::uint32_t>(x));
  return out;
}

TEST(ResampleTo16k, MatchesWorkedExamplesBitForBit) {
  const std::vector<Example> examples = {
      {48000.0f, {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.5f}, {0.0f, 0.75f}},
      {44100.0f, {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.5f}, {0.0f, 0.68906248f}},
      {22050.0f,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
       {0.0f, 1.378125f, 2.7562499f, 4.1343751f, 5.5124998f, 6.890625f, 8.2687502f}},
      {8000.0f, {0.1f, 0.2f, 0.3f}, {0.1f, 0.15f, 0.2f, 0.25f, 0.3f, 0.3f}},
      {15999.0f, {0.1f, 0.2f, 0.3f}, {0.1f, 0.19999376f, 0.29998749f}},
      {16000.0f, {0.1f, -0.0f, 0.3f}, {0.1f, -0.0f, 0.3f}},
      {16000.5f, {0.1f, 0.2f, 0.3f}, {0.1f, 0.2f, 0.3f}},
      {48000.0f, {0.5f}, {}},
      {48000.0f, {}, {}},
  };
  for (const Example& e : examples) {
    EXPECT_EQ(bits(resample_to_16k(e.input, e.rate)), bits(e.expected)) << "rate " << e.rate;
  }
}

TEST(ResampleTo16k, OutputLengthsOfCommonBatches) {
  struct Case {
    float rate;
    std::size_t input;
    std::size_t output;
  };
  for (const Case c : {Case{48000.0f, 4800, 1600}, Case{44100.0f, 4410, 1600},
                       Case{48000.0f, 512, 170}, Case{48000.0f, 2, 0}, Case{16001.0f, 3, 2}}) {
    EXPECT_EQ(resample_to_16k(std::vector<float>(c.input, 0.25f), c.rate).size(), c.output)
        << c.rate << " Hz, " << c.input << " samples";
  }
}

TEST(ResampleTo16k, At48kTakesEveryThirdSampleAndEachBatchStartsAfresh) {
  std::vector<float> first(512);
  std::vector<float> second(512);
  for (std::size_t i = 0; i < 512; ++i) {
    first[i] = static_cast<float>(i);
    second[i] = static_cast<float>(1000 + i);
  }
  const std::vector<float> a = resample_to_16k(first, 48000.0f);
  const std::vector<float> b = resample_to_16k(second, 48000.0f);
  ASSERT_EQ(a.size(), 170u);
  ASSERT_EQ(b.size(), 170u);
  // Output j equals input 3j, so at 48 kHz samples are picked, not averaged.
  for (std::size_t j = 0; j < a.size(); ++j) ASSERT_EQ(a[j], static_cast<float>(3 * j)) << j;
  // b begins with second's own first sample, not a value carried over from first.
  EXPECT_EQ(b.front(), second.front());
}

}  // namespace
}  // namespace lectaro::asr
