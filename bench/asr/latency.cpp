// Time from a word's audio reaching the default input to its Hypothesis
// reaching the sink, with the tiny model. Run under tests/e2e/with-desktop
// --sound-only: this program feeds the virtual microphone itself, silence
// with a loud burst now and then, and a second input stream of its own on
// the default input notes when each burst arrives there.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "asr/listening.h"
#include "audio/input.h"

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Median, min and max over the bursts of the time to the first event
// after each burst began.
bool report(const char* what, const std::vector<Clock::time_point>& bursts,
            const std::vector<Clock::time_point>& events) {
  std::vector<double> latencies;
  for (const auto burst : bursts) {
    const auto first =
        std::find_if(events.begin(), events.end(), [&](Clock::time_point t) { return t >= burst; });
    if (first == events.end()) continue;
    latencies.push_back(std::chrono::duration<double, std::milli>(*first - burst).count());
  }
  if (latencies.empty()) {
    std::fprintf(stderr, "%s: no event arrived\n", what);
    return false;
  }
  std::sort(latencies.begin(), latencies.end());
  std::printf("%s latency over %zu of %zu words: median %.0f ms, min %.0f ms, max %.0f ms\n", what,
              latencies.size(), bursts.size(), latencies[latencies.size() / 2], latencies.front(),
              latencies.back());
  return true;
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "lectaro-latency-XXXXXX").string();
  const fs::path home = ::mkdtemp(pattern.data());
  ::setenv("HOME", home.c_str(), 1);
  const fs::path model = home / ".lectaro/models" / LECTARO_MODEL_NAME;
  const std::string make =
      "'" LECTARO_SOURCE_DIR "/tools/make-test-model' '" + model.string() + "' một hai ba bốn năm";
  if (std::system(make.c_str()) != 0) return 1;

  FILE* feed = ::popen(
      "pacat --playback --device=feed --rate=48000 --channels=1 --format=float32le "
      "--latency-msec=10",
      "w");
  if (feed == nullptr) return 1;

  std::mutex mutex;
  std::vector<Clock::time_point> arrivals;
  Clock::time_point last_loud;
  auto device = lectaro::audio::CubebInput().default_input_device();
  if (!device) return 1;
  auto probe = device.value()->build_input_stream(
      {1, 48000},
      [&](std::span<const float> samples) {
        const bool loud = std::any_of(samples.begin(), samples.end(),
                                      [](float s) { return s > 0.05f || s < -0.05f; });
        if (!loud) return;
        const auto now = Clock::now();
        std::lock_guard<std::mutex> lock(mutex);
        if (now - last_loud > 1s) arrivals.push_back(now);
        last_loud = now;
      },
      [](const std::string&) {});
  if (!probe || !probe.value()->play()) return 1;

  std::vector<Clock::time_point> hypotheses;
  std::vector<Clock::time_point> speech_starts;
  auto running = lectaro::asr::Listener().start(2, [&](lectaro::asr::AsrEvent event) {
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex);
    if (std::holds_alternative<lectaro::asr::Hypothesis>(event)) hypotheses.push_back(now);
    const auto* vad = std::get_if<lectaro::asr::Vad>(&event);
    if (vad != nullptr && vad->speaking) speech_starts.push_back(now);
  });

  constexpr int kWords = 15;
  constexpr auto kChunk = 10ms;
  constexpr int kChunkSamples = 480;
  constexpr int kBurstChunks = 70;    // 0.7 s of sound
  constexpr int kPeriodChunks = 350;  // then silence to the endpoint and beyond
  std::mt19937 noise(7);
  std::uniform_real_distribution<float> amplitude(-0.3f, 0.3f);
  std::vector<float> chunk(kChunkSamples);
  std::vector<Clock::time_point> bursts;
  auto next = Clock::now();
  for (int i = 0; i < 200 + kWords * kPeriodChunks; ++i) {
    const int phase = (i - 200) % kPeriodChunks;
    const bool loud = i >= 200 && phase < kBurstChunks;
    for (float& s : chunk) s = loud ? amplitude(noise) : 0.0f;
    if (loud && phase == 0) bursts.push_back(Clock::now());
    std::fwrite(chunk.data(), sizeof(float), chunk.size(), feed);
    std::fflush(feed);
    next += kChunk;
    std::this_thread::sleep_until(next);
  }
  running->store(false);
  ::pclose(feed);
  std::this_thread::sleep_for(300ms);

  std::lock_guard<std::mutex> lock(mutex);
  fs::remove_all(home);
  // Speech activity shows the capture path and the poll interval alone; the
  // hypothesis adds what the model buffers.
  const bool ok =
      report("test playback (written to pacat, heard at the default input)", bursts, arrivals) &&
      report("audio-to-speech-activity", arrivals, speech_starts) &&
      report("audio-to-hypothesis", arrivals, hypotheses);
  return ok ? 0 : 1;
}
