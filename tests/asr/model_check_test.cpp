/*
 * Tests the model check: count_tokens on tokens.txt text, check_model on a model folder, and the
 * LECTARO_CHECK_MODEL_PROGRAM command built on it. Token texts are generated in the export tools'
 * layout by exported_tokens. Folders come from TestHome or tools/make-test-model, and a test then
 * damages or replaces one file before checking. Each case compares an exact error text, and file
 * errors begin with the file name as named() builds it.
 */
#include "asr/model_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_home.h"

namespace lectaro::asr {
namespace {

namespace fs = std::filesystem;

// Folds a result into one comparable string: "ok " and the count on success, otherwise the bare
// error.
std::string answer(const Result<std::size_t>& r) {
  return r ? "ok " + std::to_string(r.value()) : r.error();
}

// A tokens.txt as the export tools write it: the special pieces, then
// SentencePiece pieces up to vocab_size - 1, then the disambiguation lines.
std::string exported_tokens(std::size_t vocab, const std::vector<std::string>& specials,
                            const std::string& eol = "\n") {
  // Specials take ids from 0 upward. Every other id below vocab becomes a piece, written with the
  // ▁ word mark when the id is divisible by 3. #0 and #1 then take ids vocab and vocab + 1. For
  // vocab 500 and three specials that gives 3 + 497 + 2 = 502 lines and 500 tokens.
  std::string text;
  std::size_t id = 0;
  for (const std::string& s : specials) text += s + " " + std::to_string(id++) + eol;
  for (; id < vocab; ++id) {
    text += (id % 3 == 0 ? "\u2581w" : "p") + std::to_string(id) + " " + std::to_string(id) + eol;
  }
  // The two disambiguation lines are not tokens, so the expected count is vocab and not the line
  // count.
  text += "#0 " + std::to_string(vocab) + eol + "#1 " + std::to_string(vocab + 1) + eol;
  return text;
}

// Eleven specials, as the real model's tokens.txt has them.
const std::vector<std::string> kRealSpecials = {
    "<blk>", "<sos/eos>", "<ar>", "<en>", "<id>", "<ja>", "<ru>", "<th>", "<vi>", "<zh>", "<unk>"};
const std::vector<std::string> kSmallSpecials = {"<blk>", "<sos/eos>", "<unk>"};

TEST(CountTokens, ReadsTheExportToolsFormat) {
  struct Case {
    const char* name;
    std::string text;
    std::string answer;
  };
  const std::string real = exported_tokens(16000, kRealSpecials);
  const std::string small = exported_tokens(500, kSmallSpecials);
  // Drops the last "\n", so the "#1" line ends the text without a newline.
  std::string no_final_newline = small;
  no_final_newline.pop_back();
  // A piece that is one space: the line begins with the space, then the id.
  std::string space_piece = exported_tokens(501, kSmallSpecials);
  // With vocab 501, id 500 is not divisible by 3, so its line is "p500 500". The 8 characters are
  // replaced by "  500": a piece that is a single space, then the separator, then the id.
  space_piece.replace(space_piece.find("p500 500"), 8, "  500");
  // The rules these cases pin: piece ids must fill 0 to count - 1 exactly, in any order. #-lines
  // do not count as tokens but share the id space. Trailing empty lines are ignored while an inner
  // one is an error. An id must be a non-negative decimal that fits in 32 bits.
  const std::vector<Case> cases = {
      {"the real model's 16000 pieces in 16002 lines", real, "ok 16000"},
      {"a published model's 500 pieces in 502 lines", small, "ok 500"},
      {"CRLF line ends", exported_tokens(500, kSmallSpecials, "\r\n"), "ok 500"},
      {"no final newline", no_final_newline, "ok 500"},
      {"a trailing empty line", small + "\n", "ok 500"},
      {"a trailing empty CRLF line", exported_tokens(500, kSmallSpecials, "\r\n") + "\r\n",
       "ok 500"},
      {"a piece that is a single space", space_piece, "ok 501"},
      {"ids in any order", "b 1\n<blk> 0", "ok 2"},
      {"tabs", "<blk>\t0\n\u2581a  1\n", "ok 2"},
      {"empty", "", "it holds no tokens"},
      {"only disambiguation lines", "#0 0\n#1 1\n", "it holds no tokens"},
      {"an empty line between pieces", "<blk> 0\n\na 1\n", "line 2 is empty"},
      // sherpa-onnx ends the process on these.
      {"a piece with an inner space", "<blk> 0\n\u2581a b 1\n", "line 2 is not a token and its id"},
      {"a symbol alone", "<blk> 0\nxin\n", "line 2 is not a token and its id"},
      {"an id that is not a number", "<blk> 0\na 1x\n", "line 2: the id \"1x\" is not a number"},
      {"a negative id", "<blk> 0\na -1\n", "line 2: the id \"-1\" is not a number"},
      {"an id beyond 32 bits", "<blk> 4294967296\n",
       "line 1: the id \"4294967296\" is not a number"},
      {"a gap in the ids", "<blk> 0\na 2\n", "line 2: id 2 is outside 0 to 1 for 2 tokens"},
      {"an id given twice", "<blk> 0\na 1\nb 1\n", "line 3: id 1 is given twice"},
      {"a disambiguation id that is a piece's", "<blk> 0\na 1\n#0 1\n",
       "line 3: id 1 is given twice"},
      {"two disambiguation lines with one id", "<blk> 0\n#0 1\n#1 1\n",
       "line 3: id 1 is given twice"},
      {"a piece's id past the disambiguation lines", "<blk> 0\n#0 1\na 2\n",
       "line 3: id 2 is outside 0 to 1 for 2 tokens"},
      {"bytes that are not UTF-8", "<blk> 0\n\xff\xfe 1\n", "line 2 is not UTF-8 text"},
  };
  // The case name is printed with any mismatch.
  for (const Case& c : cases) EXPECT_EQ(answer(count_tokens(c.text)), c.answer) << c.name;
}

// With an empty problem this yields just the "file: " prefix, which the damage cases extend with
// the start of the expected message.
std::string named(const std::string& file, const std::string& problem) {
  return file + ": " + problem;
}

TEST(CheckModel, AcceptsTheTestModel) {
  TestHome home;
  ASSERT_TRUE(home.make_model("xin chào"));
  const Status checked = check_model(model_files_in(home.model()));
  EXPECT_TRUE(checked.ok()) << checked.error();
}

// The released model's interface as the export tools write it, with tiny
// weights: tokens.txt then ends in "#0" and "#1" lines that are not tokens.
TEST(CheckModel, AcceptsTheReleasedModelsInterface) {
  // Four interface variants of the generated model must all pass. LECTARO_SOURCE_DIR is a string
  // literal joined to the quoted path at compile time.
  for (const std::string interface :
       {"release", "release-float-encoder", "release-batch-1", "release-crlf-tokens"}) {
    TestHome home;
    const std::string command = "'" LECTARO_SOURCE_DIR "/tools/make-test-model' --interface " +
                                interface + " '" + home.model().string() + "' xin chào";
    ASSERT_EQ(std::system(command.c_str()), 0) << interface;
    const Status checked = check_model(model_files_in(home.model()));
    EXPECT_TRUE(checked.ok()) << interface << ": " << checked.error();
  }
}

// The test model's tokens rewritten as the export tools write them.
TEST(CheckModel, AcceptsTokensWithDisambiguationLinesAndCrlf) {
  TestHome home;
  ASSERT_TRUE(home.make_model("xin chào"));
  const ModelFiles files = model_files_in(home.model());
  std::ifstream in(files.tokens);
  std::string crlf;
  // Each line is rewritten with a CRLF end.
  for (std::string line; std::getline(in, line);) crlf += line + "\r\n";
  in.close();
  // Appends disambiguation lines with ids after the pieces' own and a final empty CRLF line, all
  // of which the check must accept.
  std::ofstream(files.tokens, std::ios::trunc) << crlf << "#0 3\r\n#1 4\r\n\r\n";
  const Status checked = check_model(files);
  EXPECT_TRUE(checked.ok()) << checked.error();
}

// Each of these made sherpa-onnx end the process, take memory without
// bound or listen for ever, or would have: the check must name the file
// and what is wrong with it.
TEST(CheckModel, NamesTheFileAndTheFaultOfEachDamage) {
  struct Case {
    const char* damage;
    std::string error;
  };
  // Only the file-name prefixes are prepared here; each case appends its own problem text.
  const std::string tokens = named(LECTARO_TOKENS_FILE, "");
  const std::string encoder = named(LECTARO_ENCODER_FILE, "");
  const std::string decoder = named(LECTARO_DECODER_FILE, "");
  const std::string joiner = named(LECTARO_JOINER_FILE, "");
  // Some damage is reported on another file than the one changed. An extra token shows up as a
  // mismatch with the decoder's vocab_size, and a swapped tokens file fails as text that is not
  // UTF-8.
  const std::vector<Case> cases = {
      {"tokens-random", tokens + "line 1 is not UTF-8 text"},
      {"tokens-empty", tokens + "the file is empty"},
      {"tokens-gap", tokens + "line 3: id 1000 is outside 0 to 2 for 3 tokens"},
      {"tokens-repeated-id", tokens + "line 3: id 1 is given twice"},
      {"tokens-extra", decoder + "its vocab_size is 3 but tokens.txt holds 4 tokens"},
      {"encoder-empty", encoder + "the file is empty"},
      {"decoder-empty", decoder + "the file is empty"},
      {"joiner-empty", joiner + "the file is empty"},
      {"encoder-truncated", encoder + "not an ONNX model: damaged or cut short at byte "},
      {"encoder-is-decoder", encoder + "its metadata has no model_type: not a zipformer2 encoder"},
      {"encoder-joiner-swapped",
       encoder + "its metadata has no model_type: not a zipformer2 encoder"},
      {"decoder-joiner-swapped", decoder + "its metadata has no vocab_size"},
      {"tokens-decoder-swapped", tokens + "line 1 is not UTF-8 text"},
      {"encoder-no-model-type",
       encoder + "its metadata has no model_type: not a zipformer2 encoder"},
      {"encoder-other-model-type",
       encoder + "its model_type is \"zipformer\", not a zipformer2 encoder"},
      {"encoder-no-chunk-length", encoder + "its metadata has no decode_chunk_len"},
      {"encoder-bad-dims",
       encoder + "its metadata encoder_dims is \"8,x\", not a list of positive whole numbers"},
      {"encoder-dims-mismatch",
       encoder + "input 8 (a cached state) is float [1, ?, 2, 12], expected float [1, N, 2, 18]"},
      {"encoder-stacks-mismatch",
       encoder + "its metadata num_heads has 1 stacks, num_encoder_layers 2"},
      {"encoder-layers-huge",
       encoder + "has 15 inputs, but its 2000000001 num_encoder_layers need 12000000009"},
      {"encoder-chunk-huge", encoder + "its decode_chunk_len 1000000 is more than its T 45"},
      {"encoder-left-context-huge",
       encoder + "input 1 (a cached state) is float [4, ?, 2], expected float [1000000000, N, 2]"},
      {"decoder-no-vocab-size", decoder + "its metadata has no vocab_size"},
      {"decoder-vocab-size-mismatch",
       decoder + "its vocab_size is 4 but tokens.txt holds 3 tokens"},
      {"decoder-context-huge", decoder + "its context_size 2000000000 is more than 64"},
      {"decoder-out-huge", decoder + "its inputs and outputs hold more than 67108864 values"},
  };
  for (const Case& c : cases) {
    TestHome home;
    ASSERT_TRUE(home.make_damaged_model(c.damage, "xin chào")) << c.damage;
    const Status checked = check_model(model_files_in(home.model()));
    ASSERT_FALSE(checked.ok()) << c.damage;
    // Only the start of the error is compared, so messages that go on, such as the byte offset
    // after "at byte ", still match.
    EXPECT_EQ(checked.error().substr(0, c.error.size()), c.error)
        << c.damage << ": " << checked.error();
  }
}

// None of these is read whole or waited on.
TEST(CheckModel, AnswersAtOnceForWhatIsNoModelFile) {
  // Each case removes one file of a good model and puts something else in its place, or nothing at
  // all. A FIFO would block a reader and the sparse files are huge, so the check must decide from
  // the file's type and size alone.
  struct Case {
    const char* name;
    std::string file;
    void (*put)(const fs::path&);
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"a missing joiner", LECTARO_JOINER_FILE, [](const fs::path&) {}, "missing or unreadable"},
      {"a folder as the decoder", LECTARO_DECODER_FILE,
       [](const fs::path& p) { fs::create_directory(p); }, "not a regular file"},
      {"a FIFO as the encoder", LECTARO_ENCODER_FILE,
       [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }, "not a regular file"},
      {"a FIFO as tokens.txt", LECTARO_TOKENS_FILE,
       [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }, "not a regular file"},
      {"a symbolic link loop as the encoder", LECTARO_ENCODER_FILE,
       [](const fs::path& p) { fs::create_symlink(p.filename(), p); }, "missing or unreadable"},
      {"a sparse 64 GiB tokens.txt", LECTARO_TOKENS_FILE,
       [](const fs::path& p) {
         std::ofstream(p) << "<blk> 0\n";
         // resize_file makes the file 64 << 30 = 68719476736 bytes long without writing data, over
         // the 16777216-byte limit the message names.
         fs::resize_file(p, std::uintmax_t{64} << 30);
       },
       "too large (68719476736 bytes, at most 16777216)"},
      {"a sparse 3 GiB encoder", LECTARO_ENCODER_FILE,
       [](const fs::path& p) {
         std::ofstream(p) << "x";
         // 3 << 30 = 3221225472 bytes, with only its first byte written.
         fs::resize_file(p, std::uintmax_t{3} << 30);
       },
       "too large for an ONNX model"},
  };
  for (const Case& c : cases) {
    TestHome home;
    ASSERT_TRUE(home.make_model("xin chào"));
    const fs::path path = home.model() / c.file;
    fs::remove(path);
    c.put(path);
    const Status checked = check_model(model_files_in(home.model()));
    ASSERT_FALSE(checked.ok()) << c.name;
    // Unlike the damage cases, the whole error text is compared.
    EXPECT_EQ(checked.error(), named(c.file, c.problem)) << c.name;
  }
}

struct ProgramRun {
  int status;
  std::string output;
};

// stderr is merged into stdout so the output holds whatever the program prints. The status is -1
// when the program did not exit normally, for example when it was killed by a signal.
ProgramRun check_program(const fs::path& folder) {
  const std::string command = "'" LECTARO_CHECK_MODEL_PROGRAM "' '" + folder.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(CheckModelProgram, IsSilentOnAGoodFolderAndGivesTheCheckErrorOnABadOne) {
  TestHome home;
  ASSERT_TRUE(home.make_model("xin chào"));
  const ProgramRun good = check_program(home.model());
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(good.output, "");

  // Adds a fourth line with id 7. For 4 tokens the ids must run 0 to 3, so the program must reject
  // it.
  std::ofstream(home.model() / LECTARO_TOKENS_FILE, std::ios::app) << "\u2581extra 7\n";
  const ProgramRun bad = check_program(home.model());
  EXPECT_EQ(bad.status, 1);
  // The program prints exactly check_model's error followed by one newline.
  EXPECT_EQ(bad.output, check_model(model_files_in(home.model())).error() + "\n");
  EXPECT_EQ(bad.output,
            named(LECTARO_TOKENS_FILE, "line 4: id 7 is outside 0 to 3 for 4 tokens\n"));
}

}  // namespace
}  // namespace lectaro::asr
