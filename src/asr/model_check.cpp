#include "asr/model_check.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "asr/onnxruntime.h"
#include "asr/utf8.h"

namespace lectaro::asr {
namespace {

constexpr std::int64_t kFeatureDim = 80;
// Dimensions that sherpa-onnx leaves to the file, and the batch, which it
// always feeds as 1.
constexpr std::int64_t kAny = -1;
constexpr std::int64_t kBatch = -2;

std::string file_name(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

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

std::optional<std::int64_t> parse_count(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > INT32_MAX) {
    return std::nullopt;
  }
  return value;
}

Result<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return Error{"cannot be read"};
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
    return Error{"cannot be read"};
  }
  return bytes;
}

// --- what onnxruntime tells of one model file ---

struct Tensor {
  int type = 0;  // 0 when the value is not a tensor
  std::vector<std::int64_t> dims;
};

class Runtime {
 public:
  Runtime() : api_(OrtGetApiBase()->GetApi(ort::kApiVersion)) {}

  const OrtApi* api() const { return api_; }

  // The status's message, releasing it; none for success.
  std::optional<std::string> failed(OrtStatus* status) const {
    if (status == nullptr) return std::nullopt;
    std::string message = ort::get<ort::Slot::GetErrorMessage>(api_)(status);
    ort::get<ort::Slot::ReleaseStatus>(api_)(status);
    return message;
  }

 private:
  const OrtApi* api_;
};

template <class T, ort::Slot Release>
struct Releaser {
  const OrtApi* api;
  void operator()(T* p) const {
    if (p != nullptr) ort::get<Release>(api)(p);
  }
};
template <class T, ort::Slot Release>
using Owned = std::unique_ptr<T, Releaser<T, Release>>;

using Env = Owned<OrtEnv, ort::Slot::ReleaseEnv>;
using Options = Owned<OrtSessionOptions, ort::Slot::ReleaseSessionOptions>;
using Session = Owned<OrtSession, ort::Slot::ReleaseSession>;
using TypeInfo = Owned<OrtTypeInfo, ort::Slot::ReleaseTypeInfo>;
using Metadata = Owned<OrtModelMetadata, ort::Slot::ReleaseModelMetadata>;

// One loaded model: its inputs, outputs and metadata.
class LoadedModel {
 public:
  static Result<LoadedModel> load(const Runtime& rt, const OrtEnv* env, const std::string& path);

  const std::vector<Tensor>& inputs() const { return inputs_; }
  const std::vector<Tensor>& outputs() const { return outputs_; }

  std::optional<std::string> metadata(const char* key) const {
    const OrtApi* api = rt_->api();
    OrtAllocator* allocator = nullptr;
    if (rt_->failed(ort::get<ort::Slot::GetAllocatorWithDefaultOptions>(api)(&allocator))) {
      return std::nullopt;
    }
    char* value = nullptr;
    if (rt_->failed(ort::get<ort::Slot::ModelMetadataLookupCustomMetadataMap>(api)(
            metadata_.get(), allocator, key, &value)) ||
        value == nullptr) {
      return std::nullopt;
    }
    std::string copy(value);
    (void)rt_->failed(ort::get<ort::Slot::AllocatorFree>(api)(allocator, value));
    return copy;
  }

 private:
  LoadedModel(const Runtime& rt, Session session)
      : rt_(&rt), session_(std::move(session)), metadata_(nullptr, {rt.api()}) {}

  Result<Tensor> tensor(TypeInfo info) const;

  const Runtime* rt_;
  Session session_;
  Metadata metadata_;
  std::vector<Tensor> inputs_;
  std::vector<Tensor> outputs_;
};

Result<Tensor> LoadedModel::tensor(TypeInfo info) const {
  const OrtApi* api = rt_->api();
  const OrtTensorTypeAndShapeInfo* shape = nullptr;
  if (auto e =
          rt_->failed(ort::get<ort::Slot::CastTypeInfoToTensorInfo>(api)(info.get(), &shape))) {
    return Error{*e};
  }
  Tensor t;
  if (shape == nullptr) return t;
  if (auto e = rt_->failed(ort::get<ort::Slot::GetTensorElementType>(api)(shape, &t.type))) {
    return Error{*e};
  }
  std::size_t rank = 0;
  if (auto e = rt_->failed(ort::get<ort::Slot::GetDimensionsCount>(api)(shape, &rank))) {
    return Error{*e};
  }
  t.dims.resize(rank);
  if (auto e = rt_->failed(ort::get<ort::Slot::GetDimensions>(api)(shape, t.dims.data(), rank))) {
    return Error{*e};
  }
  return t;
}

Result<LoadedModel> LoadedModel::load(const Runtime& rt, const OrtEnv* env,
                                      const std::string& path) {
  const OrtApi* api = rt.api();
  OrtSessionOptions* raw_options = nullptr;
  if (auto e = rt.failed(ort::get<ort::Slot::CreateSessionOptions>(api)(&raw_options))) {
    return Error{*e};
  }
  Options options(raw_options, {api});
  // Only the graph's interface is read: no optimisation, no thread pools.
  if (auto e = rt.failed(ort::get<ort::Slot::SetSessionGraphOptimizationLevel>(api)(
          options.get(), ort::kDisableAllOptimizations))) {
    return Error{*e};
  }
  if (auto e = rt.failed(ort::get<ort::Slot::SetIntraOpNumThreads>(api)(options.get(), 1))) {
    return Error{*e};
  }
  if (auto e = rt.failed(ort::get<ort::Slot::SetInterOpNumThreads>(api)(options.get(), 1))) {
    return Error{*e};
  }
  OrtSession* raw_session = nullptr;
  if (auto e = rt.failed(ort::get<ort::Slot::CreateSession>(api)(env, path.c_str(), options.get(),
                                                                 &raw_session))) {
    return Error{"onnxruntime cannot load it: " + *e};
  }
  LoadedModel model(rt, Session(raw_session, {api}));

  OrtModelMetadata* raw_metadata = nullptr;
  if (auto e = rt.failed(
          ort::get<ort::Slot::SessionGetModelMetadata>(api)(model.session_.get(), &raw_metadata))) {
    return Error{*e};
  }
  model.metadata_.reset(raw_metadata);

  using Count = ort::Signature<ort::Slot::SessionGetInputCount>::type;
  using Info = ort::Signature<ort::Slot::SessionGetInputTypeInfo>::type;
  const auto read = [&](Count count_of, Info info_of,
                        std::vector<Tensor>& into) -> std::optional<std::string> {
    std::size_t count = 0;
    if (auto e = rt.failed(count_of(model.session_.get(), &count))) return e;
    for (std::size_t i = 0; i < count; ++i) {
      OrtTypeInfo* raw_info = nullptr;
      if (auto e = rt.failed(info_of(model.session_.get(), i, &raw_info))) return e;
      Result<Tensor> t = model.tensor(TypeInfo(raw_info, {api}));
      if (!t) return t.error();
      into.push_back(std::move(t).value());
    }
    return std::nullopt;
  };
  if (auto e = read(ort::get<ort::Slot::SessionGetInputCount>(api),
                    ort::get<ort::Slot::SessionGetInputTypeInfo>(api), model.inputs_)) {
    return Error{*e};
  }
  if (auto e = read(ort::get<ort::Slot::SessionGetOutputCount>(api),
                    ort::get<ort::Slot::SessionGetOutputTypeInfo>(api), model.outputs_)) {
    return Error{*e};
  }
  return model;
}

// --- what the transducer needs of each file ---

std::string describe(const std::vector<std::int64_t>& dims) {
  std::string out = "[";
  for (std::size_t i = 0; i < dims.size(); ++i) {
    if (i > 0) out += ", ";
    out += dims[i] == kBatch ? "N" : dims[i] < 0 ? "?" : std::to_string(dims[i]);
  }
  return out + "]";
}

std::string type_name(int type) {
  switch (type) {
    case 0:
      return "not a tensor";
    case ort::kFloat:
      return "float";
    case ort::kInt64:
      return "int64";
    default:
      return "element type " + std::to_string(type);
  }
}

bool fits(std::int64_t actual, std::int64_t expected) {
  if (actual < 0 || expected == kAny) return true;
  if (expected == kBatch) return actual == 1;
  return actual == expected;
}

// A symbolic dimension of the file reads as -1 and fits any expectation.
Status expect(const Tensor& t, const std::string& what, int type,
              const std::vector<std::int64_t>& dims) {
  bool same = t.type == type && t.dims.size() == dims.size();
  for (std::size_t i = 0; same && i < dims.size(); ++i) same = fits(t.dims[i], dims[i]);
  if (same) return Ok{};
  return Error{what + " is " + type_name(t.type) + " " + describe(t.dims) + ", expected " +
               type_name(type) + " " + describe(dims)};
}

Status expect_count(const std::vector<Tensor>& values, const char* what, std::size_t count) {
  if (values.size() == count) return Ok{};
  return Error{"has " + std::to_string(values.size()) + " " + what + ", expected " +
               std::to_string(count)};
}

Result<std::int64_t> number(const LoadedModel& model, const char* key) {
  const std::optional<std::string> text = model.metadata(key);
  if (!text) return Error{"its metadata has no " + std::string(key)};
  const std::optional<std::int64_t> value = parse_count(*text);
  if (!value || *value == 0)
    return Error{"its metadata " + std::string(key) + " is \"" + *text +
                 "\", not a positive whole number"};
  return *value;
}

Result<std::vector<std::int64_t>> numbers(const LoadedModel& model, const char* key) {
  const std::optional<std::string> text = model.metadata(key);
  if (!text) return Error{"its metadata has no " + std::string(key)};
  std::vector<std::int64_t> out;
  std::stringstream items(*text);
  for (std::string item; std::getline(items, item, ',');) {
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

// The shapes of the cached states, in the order sherpa-onnx feeds them.
std::vector<std::vector<std::int64_t>> state_shapes(
    const std::vector<std::vector<std::int64_t>>& stacks) {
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
  shapes.push_back({kBatch, 128, 3, ((kFeatureDim - 1) / 2 - 1) / 2});
  shapes.push_back({kBatch});  // processed_lens, the only int64 state
  return shapes;
}

// The width of encoder_out's frames.
Result<std::int64_t> check_encoder(const LoadedModel& model) {
  const std::optional<std::string> type = model.metadata("model_type");
  if (!type) return Error{"its metadata has no model_type: not a zipformer2 encoder"};
  if (*type != "zipformer2") {
    return Error{"its model_type is \"" + *type + "\", not a zipformer2 encoder"};
  }
  Result<std::int64_t> t = number(model, "T");
  if (!t) return Error{t.error()};
  Result<std::int64_t> chunk = number(model, "decode_chunk_len");
  if (!chunk) return Error{chunk.error()};

  static constexpr const char* kStackKeys[] = {
      "num_encoder_layers", "encoder_dims",    "cnn_module_kernels", "left_context_len",
      "query_head_dims",    "value_head_dims", "num_heads"};
  std::vector<std::vector<std::int64_t>> stacks;
  for (const char* key : kStackKeys) {
    Result<std::vector<std::int64_t>> list = numbers(model, key);
    if (!list) return Error{list.error()};
    if (!stacks.empty() && list.value().size() != stacks[0].size()) {
      return Error{"its metadata " + std::string(key) + " has " +
                   std::to_string(list.value().size()) + " stacks, num_encoder_layers " +
                   std::to_string(stacks[0].size())};
    }
    stacks.push_back(std::move(list).value());
  }

  const auto states = state_shapes(stacks);
  if (Status s = expect_count(model.inputs(), "inputs", 1 + states.size()); !s)
    return Error{s.error()};
  if (Status s = expect_count(model.outputs(), "outputs", 1 + states.size()); !s) {
    return Error{s.error()};
  }
  if (Status s = expect(model.inputs()[0], "input 0 (features)", ort::kFloat,
                        {kBatch, t.value(), kFeatureDim});
      !s) {
    return Error{s.error()};
  }
  for (std::size_t i = 0; i < states.size(); ++i) {
    const int type = i + 1 == states.size() ? ort::kInt64 : ort::kFloat;
    const std::string n = std::to_string(i + 1);
    if (Status s =
            expect(model.inputs()[i + 1], "input " + n + " (a cached state)", type, states[i]);
        !s) {
      return Error{s.error()};
    }
    if (Status s =
            expect(model.outputs()[i + 1], "output " + n + " (a new state)", type, states[i]);
        !s) {
      return Error{s.error()};
    }
  }
  if (Status s =
          expect(model.outputs()[0], "output 0 (encoder_out)", ort::kFloat, {kBatch, kAny, kAny});
      !s) {
    return Error{s.error()};
  }
  return model.outputs()[0].dims[2];
}

// The width of decoder_out.
Result<std::int64_t> check_decoder(const LoadedModel& model, std::size_t tokens) {
  Result<std::int64_t> vocab = number(model, "vocab_size");
  if (!vocab) return Error{vocab.error()};
  Result<std::int64_t> context = number(model, "context_size");
  if (!context) return Error{context.error()};
  if (static_cast<std::size_t>(vocab.value()) != tokens) {
    return Error{"its vocab_size is " + std::to_string(vocab.value()) + " but tokens.txt holds " +
                 std::to_string(tokens) + " tokens"};
  }
  if (Status s = expect_count(model.inputs(), "inputs", 1); !s) return Error{s.error()};
  if (Status s = expect_count(model.outputs(), "outputs", 1); !s) return Error{s.error()};
  if (Status s = expect(model.inputs()[0], "input 0 (the last tokens)", ort::kInt64,
                        {kBatch, context.value()});
      !s) {
    return Error{s.error()};
  }
  if (Status s = expect(model.outputs()[0], "output 0 (decoder_out)", ort::kFloat, {kBatch, kAny});
      !s) {
    return Error{s.error()};
  }
  return model.outputs()[0].dims[1];
}

Status check_joiner(const LoadedModel& model, std::int64_t encoder_dim, std::int64_t decoder_dim,
                    std::size_t tokens) {
  if (Status s = expect_count(model.inputs(), "inputs", 2); !s) return s;
  if (Status s = expect_count(model.outputs(), "outputs", 1); !s) return s;
  if (Status s = expect(model.inputs()[0], "input 0 (encoder_out)", ort::kFloat,
                        {kBatch, encoder_dim < 0 ? kAny : encoder_dim});
      !s) {
    return s;
  }
  if (Status s = expect(model.inputs()[1], "input 1 (decoder_out)", ort::kFloat,
                        {kBatch, decoder_dim < 0 ? kAny : decoder_dim});
      !s) {
    return s;
  }
  return expect(model.outputs()[0], "output 0 (logits)", ort::kFloat,
                {kBatch, static_cast<std::int64_t>(tokens)});
}

Status named(const std::string& path, const std::string& problem) {
  return Error{file_name(path) + ": " + problem};
}

// Sizes first: onnxruntime's message for an empty file does not say so.
Status check_present(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return named(path, "missing or unreadable");
  if (size == 0) return named(path, "the file is empty");
  return Ok{};
}

}  // namespace

Result<std::size_t> count_tokens(std::string_view text) {
  std::vector<bool> seen;
  std::vector<std::pair<std::size_t, std::int64_t>> ids;  // line number, id
  std::size_t line_number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++line_number;
    const std::string at = "line " + std::to_string(line_number);
    if (!is_valid_utf8(line)) return Error{at + " is not UTF-8 text"};
    const std::vector<std::string_view> parts = fields(line);
    // A symbol that is itself white space leaves the id alone on its line.
    const bool spaced = parts.size() == 1 && !line.empty() && is_blank(line[0]);
    if (parts.size() != 2 && !spaced) return Error{at + " is not a token and its id"};
    const std::optional<std::int64_t> id = parse_count(parts.back());
    if (!id) return Error{at + ": the id \"" + std::string(parts.back()) + "\" is not a number"};
    ids.emplace_back(line_number, *id);
  }
  if (ids.empty()) return Error{"it holds no tokens"};
  seen.assign(ids.size(), false);
  for (const auto& [number, id] : ids) {
    const std::string at = "line " + std::to_string(number);
    if (static_cast<std::size_t>(id) >= ids.size()) {
      return Error{at + ": id " + std::to_string(id) + " is outside 0 to " +
                   std::to_string(ids.size() - 1) + " for " + std::to_string(ids.size()) +
                   " tokens"};
    }
    if (seen[id]) return Error{at + ": id " + std::to_string(id) + " is given twice"};
    seen[id] = true;
  }
  return ids.size();
}

Status check_model(const ModelFiles& files) {
  for (const std::string* path : {&files.encoder, &files.decoder, &files.joiner, &files.tokens}) {
    if (Status s = check_present(*path); !s) return s;
  }
  Result<std::string> text = read_file(files.tokens);
  if (!text) return named(files.tokens, text.error());
  Result<std::size_t> tokens = count_tokens(text.value());
  if (!tokens) return named(files.tokens, tokens.error());

  const Runtime rt;
  OrtEnv* raw_env = nullptr;
  if (auto e = rt.failed(
          ort::get<ort::Slot::CreateEnv>(rt.api())(ort::kLogFatal, "lectaro-check", &raw_env))) {
    return Error{"onnxruntime: " + *e};
  }
  const Env env(raw_env, {rt.api()});

  // One model at a time, so that no two are in memory at once.
  const auto check_file = [&](const std::string& path, auto check) -> Result<std::int64_t> {
    Result<LoadedModel> model = LoadedModel::load(rt, env.get(), path);
    if (!model) return Error{file_name(path) + ": " + model.error()};
    Result<std::int64_t> width = check(model.value());
    if (!width) return Error{file_name(path) + ": " + width.error()};
    return width;
  };
  Result<std::int64_t> encoder_dim = check_file(files.encoder, check_encoder);
  if (!encoder_dim) return Error{encoder_dim.error()};
  Result<std::int64_t> decoder_dim = check_file(
      files.decoder, [&](const LoadedModel& m) { return check_decoder(m, tokens.value()); });
  if (!decoder_dim) return Error{decoder_dim.error()};
  Result<std::int64_t> joined =
      check_file(files.joiner, [&](const LoadedModel& m) -> Result<std::int64_t> {
        Status s = check_joiner(m, encoder_dim.value(), decoder_dim.value(), tokens.value());
        if (!s) return Error{s.error()};
        return 0;
      });
  if (!joined) return Error{joined.error()};
  return Ok{};
}

}  // namespace lectaro::asr
