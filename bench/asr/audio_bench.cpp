// Throughput of the audio path in samples per second: one poll pass's batch
// through resample_to_16k, and captured buffers through the capture callback.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "asr/capture.h"
#include "asr/resample.h"

namespace {

std::vector<float> tone(std::size_t n, float rate) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / rate);
  }
  return out;
}

// One 100 ms batch, as the worker takes it.
void Resample(benchmark::State& state) {
  const auto rate = static_cast<float>(state.range(0));
  const std::vector<float> batch = tone(static_cast<std::size_t>(state.range(0) / 10), rate);
  for (auto _ : state) {
    std::vector<float> out = lectaro::asr::resample_to_16k(batch, rate);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(batch.size()));
}
BENCHMARK(Resample)->Arg(48000)->Arg(44100);

// 10 ms stereo buffers at 48 kHz; the worker's take every ten buffers keeps
// the array at its usual size. Items are input samples, both channels.
void CaptureStereo(benchmark::State& state) {
  auto buffer = std::make_shared<lectaro::asr::PendingSamples>();
  const lectaro::asr::CaptureCallback capture{buffer, 2};
  const std::vector<float> captured = tone(960, 48000.0f);
  int buffers = 0;
  for (auto _ : state) {
    capture(captured);
    if (++buffers % 10 == 0) benchmark::DoNotOptimize(buffer->take_all().data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(captured.size()));
}
BENCHMARK(CaptureStereo);

}  // namespace

BENCHMARK_MAIN();
