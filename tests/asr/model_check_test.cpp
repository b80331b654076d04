#include "asr/model_check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "test_home.h"

namespace lectaro::asr {
namespace {

std::string answer(const Result<std::size_t>& r) {
  return r ? "ok " + std::to_string(r.value()) : r.error();
}

TEST(CountTokens, DenseIdsOnWellFormedLines) {
  struct Case {
    const char* name;
    std::string text;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"three tokens", "<blk> 0\n▁xin 1\n▁chào 2\n", "ok 3"},
      {"no final newline, ids in any order", "b 1\n<blk> 0", "ok 2"},
      {"tabs and carriage returns", "<blk>\t0\r\n▁a  1\r\n", "ok 2"},
      {"a white-space symbol leaves the id alone", "<blk> 0\n  1\n", "ok 2"},
      {"empty", "", "it holds no tokens"},
      {"a blank line", "<blk> 0\n\na 1\n", "line 2 is not a token and its id"},
      {"three fields", "<blk> 0\na 1 x\n", "line 2 is not a token and its id"},
      {"a symbol alone", "<blk> 0\nxin\n", "line 2 is not a token and its id"},
      {"an id that is not a number", "<blk> 0\na 1x\n", "line 2: the id \"1x\" is not a number"},
      {"a negative id", "<blk> 0\na -1\n", "line 2: the id \"-1\" is not a number"},
      {"an id beyond 32 bits", "<blk> 4294967296\n",
       "line 1: the id \"4294967296\" is not a number"},
      {"a gap in the ids", "<blk> 0\na 2\n", "line 2: id 2 is outside 0 to 1 for 2 tokens"},
      {"an id given twice", "<blk> 0\na 1\nb 1\n", "line 3: id 1 is given twice"},
      {"bytes that are not UTF-8", "<blk> 0\n\xff\xfe 1\n", "line 2 is not UTF-8 text"},
  };
  for (const Case& c : cases) EXPECT_EQ(answer(count_tokens(c.text)), c.answer) << c.name;
}

constexpr const char* kEncoder = "encoder-epoch-75-avg-11-chunk-16-left-128.int8.onnx";
constexpr const char* kDecoder = "decoder-epoch-75-avg-11-chunk-16-left-128.onnx";
constexpr const char* kJoiner = "joiner-epoch-75-avg-11-chunk-16-left-128.int8.onnx";

ModelFiles files_in(const std::filesystem::path& folder) {
  return {(folder / kEncoder).string(), (folder / kDecoder).string(), (folder / kJoiner).string(),
          (folder / "tokens.txt").string()};
}

TEST(CheckModel, AcceptsTheTestModel) {
  TestHome home;
  ASSERT_TRUE(home.make_model("xin chào"));
  const Status checked = check_model(files_in(home.model()));
  EXPECT_TRUE(checked.ok()) << checked.error();
}

// The released model's interface as the export tools write it, with tiny
// weights: tokens.txt then ends in "#0" and "#1" lines that are not tokens.
TEST(CheckModel, AcceptsTheReleasedModelsInterface) {
  for (const std::string interface :
       {"release", "release-float-encoder", "release-batch-1", "release-crlf-tokens"}) {
    TestHome home;
    const std::string command = "'" LECTARO_SOURCE_DIR "/tools/make-test-model' --interface " +
                                interface + " '" + home.model().string() + "' xin chào";
    ASSERT_EQ(std::system(command.c_str()), 0) << interface;
    const Status checked = check_model(files_in(home.model()));
    EXPECT_TRUE(checked.ok()) << interface << ": " << checked.error();
  }
}

// Each of these made sherpa-onnx end the process, or would have: the check
// must name the file and what is wrong with it.
TEST(CheckModel, NamesTheFileAndTheFaultOfEachDamage) {
  struct Case {
    const char* damage;
    std::string error;
  };
  const std::string tokens = "tokens.txt: ";
  const std::string encoder = std::string(kEncoder) + ": ";
  const std::string decoder = std::string(kDecoder) + ": ";
  const std::string joiner = std::string(kJoiner) + ": ";
  const std::vector<Case> cases = {
      {"tokens-random", tokens + "line 1 is not UTF-8 text"},
      {"tokens-empty", tokens + "the file is empty"},
      {"tokens-gap", tokens + "line 3: id 1000 is outside 0 to 2 for 3 tokens"},
      {"tokens-repeated-id", tokens + "line 3: id 1 is given twice"},
      {"tokens-extra", decoder + "its vocab_size is 3 but tokens.txt holds 4 tokens"},
      {"encoder-empty", encoder + "the file is empty"},
      {"decoder-empty", decoder + "the file is empty"},
      {"joiner-empty", joiner + "the file is empty"},
      {"encoder-truncated", encoder + "onnxruntime cannot load it: "},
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
      {"decoder-no-vocab-size", decoder + "its metadata has no vocab_size"},
      {"decoder-vocab-size-mismatch",
       decoder + "its vocab_size is 4 but tokens.txt holds 3 tokens"},
  };
  for (const Case& c : cases) {
    TestHome home;
    ASSERT_TRUE(home.make_damaged_model(c.damage, "xin chào")) << c.damage;
    const Status checked = check_model(files_in(home.model()));
    ASSERT_FALSE(checked.ok()) << c.damage;
    EXPECT_EQ(checked.error().substr(0, c.error.size()), c.error)
        << c.damage << ": " << checked.error();
  }
}

TEST(CheckModel, NamesAMissingFile) {
  TestHome home;
  ASSERT_TRUE(home.make_model("xin chào"));
  std::filesystem::remove(home.model() / kJoiner);
  const Status checked = check_model(files_in(home.model()));
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error(), std::string(kJoiner) + ": missing or unreadable");
}

}  // namespace
}  // namespace lectaro::asr
