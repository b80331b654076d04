/*
 * Checks how the recognizer set-up finds and vets its model. model_dir resolves the model folder
 * from HOME, and build_recognizer reports the first check that fails: the folder, a missing tokens
 * file or a bad ONNX header. create_recognizer keeps the text of a failed create. TestHome points
 * HOME at a fresh temporary folder and restores it when destroyed, and its make_model writes a
 * tiny model. The last test shows why guarded_pass is needed: an empty token table gets through
 * creation and fails only once audio is decoded.
 */
#include "asr/recognizer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "asr/model_dir.h"
#include "asr/poll.h"
#include "events.h"
#include "test_home.h"

namespace lectaro::asr {
namespace {

namespace fs = std::filesystem;

// A different library version would silently misread our records.
TEST(SherpaOnnx, IsTheVersionOurDeclarationsDescribe) {
  // EXPECT_STREQ compares the characters of the two C strings, not the pointers.
  EXPECT_STREQ(SherpaOnnxGetVersionStr(), "1.13.8");
}

// Folds a Result into one string, "ok " plus the value or else the bare error, so one EXPECT_EQ
// checks both the outcome and its text.
std::string answer(const Result<std::string>& r) { return r ? "ok " + r.value() : r.error(); }

// Written out rather than taken from the build: the folder the model must be in.
const std::string kModelSubpath =
    ".lectaro/models/sherpa-onnx-streaming-zipformer-ar_en_id_ja_ru_th_vi_zh-2025-02-10";

TEST(ModelDir, ResolvesFromHome) {
  TestHome home;
  const fs::path base = home.root();
  const std::string folder = (base / "reader" / kModelSubpath).string();
  // folder is the answer expected from a home that has the model; missing is the path under a home
  // that never gets one.
  const std::string missing = (base / "nobody" / kModelSubpath).string();
  fs::create_directories(folder);
  fs::create_directories(base / "cwd" / kModelSubpath);
  fs::create_directories(base / "target");
  // Only the parents are made for these three homes, so the last part of the path can be filled
  // with a file, a live link or a dangling link.
  for (const char* who : {"file", "link", "dangling"}) {
    fs::create_directories((base / who / kModelSubpath).parent_path());
  }
  // The table expects this file to resolve as ok, while the dangling link does not, so the check
  // follows links and takes any entry that exists, not only a folder.
  std::ofstream(base / "file" / kModelSubpath) << "not a folder";
  fs::create_directory_symlink(base / "target", base / "link" / kModelSubpath);
  // base/gone is never created.
  fs::create_directory_symlink(base / "gone", base / "dangling" / kModelSubpath);

  struct Case {
    const char* name;
    std::optional<std::string> home;
    std::string answer;
  };
  // A HOME ending in byte 0xff is treated as unset, and an empty HOME gives the bare relative
  // subpath, which is why the loop runs from base/cwd, where that path exists.
  const std::vector<Case> cases = {
      {"plain", (base / "reader").string(), "ok " + folder},
      {"trailing slash", (base / "reader").string() + "/", "ok " + folder},
      {"empty is relative to the current folder", "", "ok " + kModelSubpath},
      {"unset", std::nullopt, "HOME not set"},
      {"not UTF-8", (base / "reader").string() + "\xff", "HOME not set"},
      {"missing", (base / "nobody").string(),
       "model not found at " + missing + " -- run scripts/fetch-model"},
      {"a plain file", (base / "file").string(), "ok " + (base / "file" / kModelSubpath).string()},
      {"a link to a folder", (base / "link").string(),
       "ok " + (base / "link" / kModelSubpath).string()},
      {"a dangling link", (base / "dangling").string(),
       "model not found at " + (base / "dangling" / kModelSubpath).string() +
           " -- run scripts/fetch-model"},
  };
  // Saved so the working folder can be restored after the loop.
  const fs::path cwd = fs::current_path();
  fs::current_path(base / "cwd");
  for (const Case& c : cases) {
    // Overwrite 1 replaces whatever the previous case set; TestHome's destructor restores the real
    // HOME afterwards.
    if (c.home) {
      ::setenv("HOME", c.home->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    EXPECT_EQ(answer(model_dir()), c.answer) << c.name;
  }
  fs::current_path(cwd);
}

TEST(BuildRecognizer, FailsWithTheFolderCheckOrTheModelCheck) {
  TestHome home;
  // make_model is false when the generator command fails, so the test stops here rather than blame
  // build_recognizer.
  ASSERT_TRUE(home.make_model("xin chào"));
  EXPECT_TRUE(build_recognizer(1).ok());

  const fs::path tokens = home.model() / LECTARO_TOKENS_FILE;
  // The tokens file is moved out and then back, so the later checks run against an otherwise
  // complete model.
  fs::rename(tokens, home.root() / LECTARO_TOKENS_FILE);
  Result<Recognizer> missing_file = build_recognizer(1);
  ASSERT_FALSE(missing_file.ok());
  // The file-name macro is a string literal, so it joins the message at compile time.
  EXPECT_EQ(missing_file.error(), LECTARO_TOKENS_FILE ": missing or unreadable");
  fs::rename(home.root() / LECTARO_TOKENS_FILE, tokens);

  // The model check finds the damage before sherpa-onnx sees the file.
  std::ofstream(home.model() / LECTARO_ENCODER_FILE, std::ios::trunc) << "this is not a model";
  Result<Recognizer> corrupt = build_recognizer(1);
  ASSERT_FALSE(corrupt.ok());
  EXPECT_EQ(corrupt.error(),
            LECTARO_ENCODER_FILE ": not an ONNX model: damaged or cut short at byte 0");

  // With the whole folder gone, the folder check answers first, with the same text model_dir
  // gives.
  fs::remove_all(home.model());
  Result<Recognizer> no_folder = build_recognizer(1);
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error(),
            "model not found at " + home.model().string() + " -- run scripts/fetch-model");
}

// Unchecked, a damaged file makes onnxruntime throw out of the create call:
// its text says what is wrong, as a failing decode's does.
TEST(CreateRecognizer, KeepsWhatTheFailedCreateSaid) {
  TestHome home;
  ASSERT_TRUE(home.make_model("xin chào"));
  const fs::path m = home.model();
  // The files are named directly instead of going through build_recognizer, so its model check
  // never sees the damaged encoder.
  const fs::path encoder = m / "encoder-epoch-75-avg-11-chunk-16-left-128.int8.onnx";
  std::ofstream(encoder, std::ios::trunc) << "this is not a model";
  Result<Recognizer> recognizer = create_recognizer(
      {encoder.string(), (m / "decoder-epoch-75-avg-11-chunk-16-left-128.onnx").string(),
       (m / "joiner-epoch-75-avg-11-chunk-16-left-128.int8.onnx").string(),
       (m / "tokens.txt").string()},
      1);
  ASSERT_FALSE(recognizer.ok());
  const std::string prefix = "failed to create recognizer: ";
  // rfind from position 0 can only match at the start, so 0 means the error begins with the
  // prefix.
  EXPECT_EQ(recognizer.error().rfind(prefix, 0), 0u) << recognizer.error();
  // Something must follow the prefix: the text of the failed create.
  EXPECT_GT(recognizer.error().size(), prefix.size()) << recognizer.error();
}

// Why the model check exists and the pass is guarded: sherpa-onnx accepts an
// empty tokens.txt, then throws when the first word is decoded.
TEST(CreateRecognizer, AnUncheckedEmptyTokenTableThrowsOnTheFirstWord) {
  TestHome home;
  ASSERT_TRUE(home.make_damaged_model("tokens-empty", "xin chào"));
  // model_files_in with create_recognizer skips build_recognizer's check, so the empty token table
  // loads.
  Result<Recognizer> recognizer = create_recognizer(model_files_in(home.model()), 1);
  ASSERT_TRUE(recognizer.ok()) << recognizer.error();
  RecognitionStream stream(recognizer.value().get());
  std::vector<std::string> events;
  EventSink sink = [&](AsrEvent e) { events.push_back(describe(e)); };
  // At 16000 samples per second, the 16000 samples below make one second.
  Poller poller(stream, 16000.0f, std::chrono::steady_clock::now(), sink);
  // A second of loud noise: three loud chunks, each a word of the model.
  std::vector<float> loud(16000);
  // i % 7 < 3 gives a square wave that repeats every seven samples: three at +0.5, then four at
  // -0.5.
  for (std::size_t i = 0; i < loud.size(); ++i) loud[i] = (i % 7 < 3) ? 0.5f : -0.5f;
  const Status passed = guarded_pass(poller, loud);
  ASSERT_FALSE(passed.ok());
  EXPECT_EQ(passed.error().rfind("recognizer failed: ", 0), 0u) << passed.error();
}

}  // namespace
}  // namespace lectaro::asr
