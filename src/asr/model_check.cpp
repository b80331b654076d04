/*
 * Checks a streaming transducer model folder before it is loaded. check_model first requires each
 * of the four files to exist and be non-empty, then parses tokens.txt into a token count, then
 * reads each ONNX file's interface and checks the encoder, the decoder and the joiner in that
 * order. The encoder and decoder checks return their output widths, and the joiner check requires
 * those widths of its two inputs; the token count ties the decoder's vocab_size to the joiner's
 * logits. Each error names its file, and each size taken from a file is held under the bounds
 * below.
 */
#include "asr/model_check.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <unordered_set>
#include <utility>
#include <vector>

#include "asr/onnx_file.h"
#include "asr/regular_file.h"
#include "asr/utf8.h"

namespace lectaro::asr {
namespace {

// The features' width: the encoder's input 0 ends with it, and the trailing state's shape is
// derived from it.
constexpr std::int64_t kFeatureDim = 80;
// Bounds far above the real model's (a 250 KB tokens.txt, T 45, 6 stacks,
// context 2, about 2 million values in the encoder's inputs and outputs),
// so that no crafted file makes a run take memory or wait without end.
constexpr std::uint64_t kMaxTokensBytes = std::uint64_t{16} << 20;
// A larger T is refused before any shape is built.
constexpr std::int64_t kMaxChunkFrames = 1000;  // 10 s of features
constexpr std::size_t kMaxStacks = 64;
constexpr std::int64_t kMaxContext = 64;
constexpr std::int64_t kMaxValues = std::int64_t{64} << 20;
// A dimension that sherpa-onnx always feeds as 1, and one that the file must
// fix at some size.
constexpr std::int64_t kBatch = -2;
// These sentinels appear only in expected shapes: fits gives them their meaning, and describe
// prints them as N and fixed.
constexpr std::int64_t kFixed = -3;

std::string file_name(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// Newline is left out because lines are split on '\n' before a line is split into fields.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Splits on runs of blanks and drops empty fields, so " a\t b " gives {"a", "b"} and a blank-only
// line gives none.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_blank(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// The whole text must parse, so "12x" fails the end check; "-5" parses but is refused as negative.
// The result always lies in 0 to INT32_MAX.
std::optional<std::int64_t> parse_count(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > INT32_MAX) {
    return std::nullopt;
  }
  return value;
}

// "#" and digits: the export tools' disambiguation symbols.
bool is_disambiguation(std::string_view symbol) {
  // "#0" and "#17" match; a lone "#" or "#a" does not.
  return symbol.size() > 1 && symbol[0] == '#' &&
         std::all_of(symbol.begin() + 1, symbol.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The size is checked before the buffer is made, so a file over the bound never gets one; the
// whole file is then read with one read_at from offset 0.
Result<std::string> read_tokens(const std::string& path) {
  Result<RegularFile> file = RegularFile::open(path);
  if (!file) return file.failure();
  if (file.value().size() > kMaxTokensBytes) {
    return Error{"too large (" + std::to_string(file.value().size()) + " bytes, at most " +
                 std::to_string(kMaxTokensBytes) + ")"};
  }
  std::string bytes(file.value().size(), '\0');
  if (!file.value().read_at(0, bytes.size(), bytes.data())) return Error{"cannot be read"};
  return bytes;
}

// --- what the transducer needs of each file ---

std::string describe(const std::vector<std::int64_t>& dims) {
  // {kBatch, 45, 80} prints "[N, 45, 80]"; a file's dynamic -1 prints "?".
  std::string out = "[";
  for (std::size_t i = 0; i < dims.size(); ++i) {
    if (i > 0) out += ", ";
    out += dims[i] == kBatch   ? "N"
           : dims[i] == kFixed ? "fixed"
           : dims[i] < 0       ? "?"
                               : std::to_string(dims[i]);
  }
  return out + "]";
}

// Zero, kFloat and kInt64 get names; any other code is printed as its number.
std::string type_name(int type) {
  switch (type) {
    case 0:
      return "not a tensor";
    case kFloat:
      return "float";
    case kInt64:
      return "int64";
    default:
      return "element type " + std::to_string(type);
  }
}

// kBatch accepts 1 or any dynamic (negative) size, kFixed any positive size, and every other value
// only itself; a file's -1 fits kBatch but not kFixed.
bool fits(std::int64_t actual, std::int64_t expected) {
  if (expected == kBatch) return actual < 0 || actual == 1;
  if (expected == kFixed) return actual > 0;
  return actual == expected;
}

Status expect(const Tensor& t, const std::string& what, int type,
              const std::vector<std::int64_t>& dims) {
  // Type and rank must match before any dimension is compared; the message gives both the actual
  // and the expected shape.
  bool same = t.type == type && t.dims.size() == dims.size();
  for (std::size_t i = 0; same && i < dims.size(); ++i) same = fits(t.dims[i], dims[i]);
  if (same) return Ok{};
  return Error{what + " is " + type_name(t.type) + " " + describe(t.dims) + ", expected " +
               type_name(type) + " " + describe(dims)};
}

// Callers run this before indexing inputs[0] or inputs[1], so those indexes stay in range.
Status expect_count(const std::vector<Tensor>& values, const char* what, std::size_t count) {
  if (values.size() == count) return Ok{};
  return Error{"has " + std::to_string(values.size()) + " " + what + ", expected " +
               std::to_string(count)};
}

// What sherpa-onnx allocates for one stream follows the file's own sizes.
Status check_size(const ModelInterface& model) {
  // Multiplies the positive dimensions of each tensor and adds the tensors up; dynamic dimensions
  // count as 1, so [N, 45, 80] counts 3600. Products and the total both stop at kMaxValues + 1, so
  // nothing overflows.
  std::int64_t total = 0;
  for (const auto* values : {&model.inputs, &model.outputs}) {
    for (const Tensor& t : *values) {
      std::int64_t count = 1;
      for (const std::int64_t d : t.dims) {
        // count * d exceeds the bound exactly when count > kMaxValues / d, so the test runs before
        // the multiply; count then sits at one past the bound and later dimensions leave it there.
        if (d > 0 && count > kMaxValues / d) count = kMaxValues + 1;
        if (d > 0 && count <= kMaxValues) count *= d;
      }
      // Each operand is at most kMaxValues + 1, so the sum always fits in int64 before it is
      // clamped.
      total = std::min(total + count, kMaxValues + 1);
    }
  }
  if (total <= kMaxValues) return Ok{};
  return Error{"its inputs and outputs hold more than " + std::to_string(kMaxValues) + " values"};
}

std::optional<std::string> metadata(const ModelInterface& model, const char* key) {
  const auto it = model.metadata.find(key);
  if (it == model.metadata.end()) return std::nullopt;
  return it->second;
}

// Zero is refused as well as whatever parse_count refuses, so a value from here is 1 to INT32_MAX.
Result<std::int64_t> number(const ModelInterface& model, const char* key) {
  const std::optional<std::string> text = metadata(model, key);
  if (!text) return Error{"its metadata has no " + std::string(key)};
  const std::optional<std::int64_t> value = parse_count(*text);
  if (!value || *value == 0)
    return Error{"its metadata " + std::string(key) + " is \"" + *text +
                 "\", not a positive whole number"};
  return *value;
}

// Splits on commas; each item may carry blanks around one number, so "2, 4,3" gives {2, 4, 3},
// while "2 4" or an empty item between commas fails. An empty text reads no items and gets the "is
// empty" error.
Result<std::vector<std::int64_t>> numbers(const ModelInterface& model, const char* key) {
  const std::optional<std::string> text = metadata(model, key);
  if (!text) return Error{"its metadata has no " + std::string(key)};
  std::vector<std::int64_t> out;
  std::stringstream items(*text);
  for (std::string item; std::getline(items, item, ',');) {
    // Tested before the push, so at most kMaxStacks values are kept and the next item fails.
    if (out.size() == kMaxStacks) {
      return Error{"its metadata " + std::string(key) + " lists more than " +
                   std::to_string(kMaxStacks) + " stacks"};
    }
    const std::vector<std::string_view> parts = fields(item);
    const std::optional<std::int64_t> value =
        parts.size() == 1 ? parse_count(parts[0]) : std::nullopt;
    if (!value || *value == 0) {
      return Error{"its metadata " + std::string(key) + " is \"" + *text +
                   "\", not a list of positive whole numbers"};
    }
    out.push_back(*value);
  }
  if (out.empty()) return Error{"its metadata " + std::string(key) + " is empty"};
  return out;
}

// The shapes of the cached states, in the order sherpa-onnx feeds them;
// the caller has matched the number of layers with the file's inputs.
std::vector<std::vector<std::int64_t>> state_shapes(
    const std::vector<std::vector<std::int64_t>>& stacks) {
  // stacks holds the seven lists in kStackKeys order, all of one length. Six shapes per layer: one
  // stack of 2 layers gives 12 shapes, and the two trailing states make 14.
  std::vector<std::vector<std::int64_t>> shapes;
  for (std::size_t s = 0; s < stacks[0].size(); ++s) {
    const std::int64_t layers = stacks[0][s], dim = stacks[1][s], kernel = stacks[2][s],
                       left = stacks[3][s], query = stacks[4][s], value = stacks[5][s],
                       heads = stacks[6][s];
    for (std::int64_t l = 0; l < layers; ++l) {
      shapes.push_back({left, kBatch, query * heads});
      shapes.push_back({1, kBatch, left, 3 * dim / 4});
      shapes.push_back({left, kBatch, value * heads});
      shapes.push_back({left, kBatch, value * heads});
      shapes.push_back({kBatch, dim, kernel / 2});
      shapes.push_back({kBatch, dim, kernel / 2});
    }
  }
  // With 80 features, ((80 - 1) / 2 - 1) / 2 = (39 - 1) / 2 = 19, so this state is [N, 128, 3,
  // 19].
  shapes.push_back({kBatch, 128, 3, ((kFeatureDim - 1) / 2 - 1) / 2});
  shapes.push_back({kBatch});  // processed_lens, the only int64 state
  return shapes;
}

Result<std::vector<std::vector<std::int64_t>>> stack_lists(const ModelInterface& model) {
  // The order matters: state_shapes reads the lists by index in this order, and the first list
  // sets the stack count that the others must match.
  static constexpr const char* kStackKeys[] = {
      "num_encoder_layers", "encoder_dims",    "cnn_module_kernels", "left_context_len",
      "query_head_dims",    "value_head_dims", "num_heads"};
  std::vector<std::vector<std::int64_t>> stacks;
  for (const char* key : kStackKeys) {
    Result<std::vector<std::int64_t>> list = numbers(model, key);
    if (!list) return list.failure();
    if (!stacks.empty() && list.value().size() != stacks[0].size()) {
      return Error{"its metadata " + std::string(key) + " has " +
                   std::to_string(list.value().size()) + " stacks, num_encoder_layers " +
                   std::to_string(stacks[0].size())};
    }
    stacks.push_back(std::move(list).value());
  }
  return stacks;
}

// The width of encoder_out's frames.
Result<std::int64_t> check_encoder(const ModelInterface& model) {
  // Metadata comes before shapes: model_type, then T, then decode_chunk_len no larger than T, then
  // the stack lists, then the input and output counts, the size bound and each shape.
  const std::optional<std::string> type = metadata(model, "model_type");
  if (!type) return Error{"its metadata has no model_type: not a zipformer2 encoder"};
  if (*type != "zipformer2") {
    return Error{"its model_type is \"" + *type + "\", not a zipformer2 encoder"};
  }
  Result<std::int64_t> t = number(model, "T");
  if (!t) return t.failure();
  if (t.value() > kMaxChunkFrames) {
    return Error{"its T is " + std::to_string(t.value()) + ", more than " +
                 std::to_string(kMaxChunkFrames) + " frames"};
  }
  Result<std::int64_t> chunk = number(model, "decode_chunk_len");
  if (!chunk) return chunk.failure();
  if (chunk.value() > t.value()) {
    return Error{"its decode_chunk_len " + std::to_string(chunk.value()) + " is more than its T " +
                 std::to_string(t.value())};
  }
  Result<std::vector<std::vector<std::int64_t>>> stacks = stack_lists(model);
  if (!stacks) return stacks.failure();

  // Counted before any shape is made: each layer has six states.
  std::int64_t layers = 0;
  for (const std::int64_t n : stacks.value()[0]) layers += n;
  // Features, then the layer states, then the two trailing states: stacks of 2 and 3 layers need 1
  // + 30 + 2 = 33 inputs and 33 outputs. Each stack has at most INT32_MAX layers and there are at
  // most 64 stacks, so this count fits in int64.
  const std::int64_t values = 1 + 6 * layers + 2;
  for (const auto& [list, what] :
       {std::pair{&model.inputs, "inputs"}, std::pair{&model.outputs, "outputs"}}) {
    if (static_cast<std::int64_t>(list->size()) != values) {
      return Error{"has " + std::to_string(list->size()) + " " + what + ", but its " +
                   std::to_string(layers) + " num_encoder_layers need " + std::to_string(values)};
    }
  }
  // The size bound runs before any shape is compared, so a huge declared tensor fails here.
  if (Status s = check_size(model); !s) return s.failure();

  const auto states = state_shapes(stacks.value());
  if (Status s =
          expect(model.inputs[0], "input 0 (features)", kFloat, {kBatch, t.value(), kFeatureDim});
      !s) {
    return s.failure();
  }
  // Input i + 1 and output i + 1 must carry the same shape, because output 0 is encoder_out and
  // input 0 is the features.
  for (std::size_t i = 0; i < states.size(); ++i) {
    // The final shape, and only that one, expects int64.
    const int type = i + 1 == states.size() ? kInt64 : kFloat;
    const std::string n = std::to_string(i + 1);
    if (Status s = expect(model.inputs[i + 1], "input " + n + " (a cached state)", type, states[i]);
        !s) {
      return s.failure();
    }
    if (Status s = expect(model.outputs[i + 1], "output " + n + " (a new state)", type, states[i]);
        !s) {
      return s.failure();
    }
  }
  if (Status s =
          expect(model.outputs[0], "output 0 (encoder_out)", kFloat, {kBatch, kFixed, kFixed});
      !s) {
    return s.failure();
  }
  // Positive by the kFixed check above; the joiner's input 0 must have this width.
  return model.outputs[0].dims[2];
}

// The width of decoder_out.
Result<std::int64_t> check_decoder(const ModelInterface& model, std::size_t tokens) {
  // vocab_size must equal the count of regular tokens, not counting disambiguation symbols.
  Result<std::int64_t> vocab = number(model, "vocab_size");
  if (!vocab) return vocab.failure();
  Result<std::int64_t> context = number(model, "context_size");
  if (!context) return context.failure();
  // The cast cannot wrap, because number only returns positive values.
  if (static_cast<std::size_t>(vocab.value()) != tokens) {
    return Error{"its vocab_size is " + std::to_string(vocab.value()) + " but tokens.txt holds " +
                 std::to_string(tokens) + " tokens"};
  }
  if (context.value() > kMaxContext) {
    return Error{"its context_size " + std::to_string(context.value()) + " is more than " +
                 std::to_string(kMaxContext)};
  }
  if (Status s = expect_count(model.inputs, "inputs", 1); !s) return s.failure();
  if (Status s = expect_count(model.outputs, "outputs", 1); !s) return s.failure();
  if (Status s = check_size(model); !s) return s.failure();
  if (Status s =
          expect(model.inputs[0], "input 0 (the last tokens)", kInt64, {kBatch, context.value()});
      !s) {
    return s.failure();
  }
  if (Status s = expect(model.outputs[0], "output 0 (decoder_out)", kFloat, {kBatch, kFixed}); !s) {
    return s.failure();
  }
  // Positive by the kFixed check; the joiner's input 1 must have this width.
  return model.outputs[0].dims[1];
}

Status check_joiner(const ModelInterface& model, std::int64_t encoder_dim, std::int64_t decoder_dim,
                    std::size_t tokens) {
  // The logits must be one value per token, so the token count ties this file to tokens.txt as
  // well.
  if (Status s = expect_count(model.inputs, "inputs", 2); !s) return s;
  if (Status s = expect_count(model.outputs, "outputs", 1); !s) return s;
  if (Status s = check_size(model); !s) return s;
  if (Status s = expect(model.inputs[0], "input 0 (encoder_out)", kFloat, {kBatch, encoder_dim});
      !s) {
    return s;
  }
  if (Status s = expect(model.inputs[1], "input 1 (decoder_out)", kFloat, {kBatch, decoder_dim});
      !s) {
    return s;
  }
  return expect(model.outputs[0], "output 0 (logits)", kFloat,
                {kBatch, static_cast<std::int64_t>(tokens)});
}

Status named(const std::string& path, const std::string& problem) {
  return Error{file_name(path) + ": " + problem};
}

// Each file first, so that a missing one is named before another's content.
Status check_present(const std::string& path) {
  // A failure to open keeps RegularFile's own message, prefixed with the file name.
  Result<RegularFile> file = RegularFile::open(path);
  if (!file) return named(path, file.error());
  if (file.value().size() == 0) return named(path, "the file is empty");
  return Ok{};
}

}  // namespace

// Lines are split on '\n', with a final '\r' dropped. Empty lines are allowed only at the end: a
// later non-empty line fails and names the first empty one. Regular ids must cover 0 to n - 1 once
// each, disambiguation ids must lie at or above n and differ from one another, and n is returned;
// "a 0\nb 1\n#0 2\n" gives 2.
Result<std::size_t> count_tokens(std::string_view text) {
  std::vector<std::pair<std::size_t, std::int64_t>> ids;             // line number, id
  std::vector<std::pair<std::size_t, std::int64_t>> disambiguation;  // the same
  std::size_t line_number = 0;
  std::size_t first_empty = 0;
  for (std::size_t start = 0; start < text.size();) {
    // With no newline left, find returns npos and min clamps it to the end, so start moves past
    // the end and the loop stops.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      if (first_empty == 0) first_empty = line_number;
      continue;
    }
    if (first_empty != 0) return Error{"line " + std::to_string(first_empty) + " is empty"};
    const std::string at = "line " + std::to_string(line_number);
    if (!is_valid_utf8(line)) return Error{at + " is not UTF-8 text"};
    const std::vector<std::string_view> parts = fields(line);
    // A symbol that is itself white space leaves the id alone on its line.
    const bool spaced = parts.size() == 1 && is_blank(line[0]);
    if (parts.size() != 2 && !spaced) return Error{at + " is not a token and its id"};
    const std::optional<std::int64_t> id = parse_count(parts.back());
    if (!id) return Error{at + ": the id \"" + std::string(parts.back()) + "\" is not a number"};
    (!spaced && is_disambiguation(parts[0]) ? disambiguation : ids).emplace_back(line_number, *id);
  }
  if (ids.empty()) return Error{"it holds no tokens"};
  std::vector<bool> seen(ids.size(), false);
  for (const auto& [number, id] : ids) {
    const std::string at = "line " + std::to_string(number);
    // parse_count rules out negatives, so the cast is exact. With n ids all below n and none
    // repeated, they cover 0 to n - 1 exactly.
    if (static_cast<std::size_t>(id) >= ids.size()) {
      return Error{at + ": id " + std::to_string(id) + " is outside 0 to " +
                   std::to_string(ids.size() - 1) + " for " + std::to_string(ids.size()) +
                   " tokens"};
    }
    if (seen[id]) return Error{at + ": id " + std::to_string(id) + " is given twice"};
    seen[id] = true;
  }
  std::unordered_set<std::int64_t> others;
  for (const auto& [number, id] : disambiguation) {
    // An id below n would collide with a regular token's id, and the set catches a repeat among
    // the disambiguation ids.
    if (static_cast<std::size_t>(id) < ids.size() || !others.insert(id).second) {
      return Error{"line " + std::to_string(number) + ": id " + std::to_string(id) +
                   " is given twice"};
    }
  }
  return ids.size();
}

Status check_model(const ModelFiles& files) {
  // All four files are checked for presence before any file's content is read.
  for (const std::string* path : {&files.encoder, &files.decoder, &files.joiner, &files.tokens}) {
    if (Status s = check_present(*path); !s) return s;
  }
  Result<std::string> text = read_tokens(files.tokens);
  if (!text) return named(files.tokens, text.error());
  Result<std::size_t> tokens = count_tokens(text.value());
  if (!tokens) return named(files.tokens, tokens.error());

  // Reads one file's interface and runs a check that returns a width, prefixing any error with the
  // file name. The joiner's check returns 0 only to fit this form.
  const auto check_file = [](const std::string& path, auto check) -> Result<std::int64_t> {
    Result<ModelInterface> model = read_model_interface(path);
    if (!model) return Error{file_name(path) + ": " + model.error()};
    Result<std::int64_t> width = check(model.value());
    if (!width) return Error{file_name(path) + ": " + width.error()};
    return width;
  };
  // The encoder and the decoder come first, because the joiner check needs both of their widths.
  Result<std::int64_t> encoder_dim = check_file(files.encoder, check_encoder);
  if (!encoder_dim) return encoder_dim.failure();
  Result<std::int64_t> decoder_dim = check_file(
      files.decoder, [&](const ModelInterface& m) { return check_decoder(m, tokens.value()); });
  if (!decoder_dim) return decoder_dim.failure();
  Result<std::int64_t> joined =
      check_file(files.joiner, [&](const ModelInterface& m) -> Result<std::int64_t> {
        Status s = check_joiner(m, encoder_dim.value(), decoder_dim.value(), tokens.value());
        if (!s) return s.failure();
        return 0;
      });
  if (!joined) return joined.failure();
  return Ok{};
}

}  // namespace lectaro::asr
