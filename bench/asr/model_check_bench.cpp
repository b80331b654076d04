// What the model check adds to a Start: the check against creating the
// recogniser, on a model folder given as the argument (bench/asr-model-check
// makes one of the real model's size).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "asr/model_check.h"
#include "asr/model_dir.h"
#include "asr/recognizer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Calls f the given number of rounds, timing each call in milliseconds. The first false return
// empties the result, which report treats as a failure. The times come back sorted, so the median
// is the middle element.
template <class F>
std::vector<double> times(int rounds, F&& f) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    if (!f()) return {};
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms;
}

// With an even count, ms[size / 2] is the upper of the two middle values, for example index 2 of
// 4.
bool report(const char* what, const std::vector<double>& ms) {
  if (ms.empty()) return false;
  std::printf("%-22s median %6.0f ms, min %6.0f ms, max %6.0f ms over %zu rounds\n", what,
              ms[ms.size() / 2], ms.front(), ms.back(), ms.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: asr_model_check_bench MODEL_FOLDER\n");
    return 2;
  }
  const std::string dir = argv[1];
  const lectaro::asr::ModelFiles files = lectaro::asr::model_files_in(dir);
  std::string error;
  const auto checked = times(5, [&] {
    const lectaro::Status s = lectaro::asr::check_model(files);
    if (!s) error = s.error();
    return s.ok();
  });
  const auto created = times(3, [&] {
    auto r = lectaro::asr::create_recognizer(files, 2);
    if (!r) error = r.error();
    return r.ok();
  });
  // Both timings run before either report, so error holds the message of the last failing round;
  // the creation line is printed only if the check line was.
  if (!report("model check", checked) || !report("creating the recognizer", created)) {
    std::fprintf(stderr, "asr_model_check_bench: %s\n", error.c_str());
    return 1;
  }
  // Compares the medians: a 40 ms check against an 800 ms creation prints 5%.
  std::printf("the check adds %.0f%% to a Start's model loading\n",
              100.0 * checked[checked.size() / 2] / created[created.size() / 2]);
  return 0;
}
