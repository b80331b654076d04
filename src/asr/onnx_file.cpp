/*
 * Walks the protobuf wire format of an ONNX file by hand. Fields steps over one message's tagged
 * fields, decoding keys and varints and jumping over length-delimited payloads by arithmetic
 * alone, so weight blocks are never read. Bytes come from a Source, either FileSource's 64 KiB
 * window over the file or a StringSource holding a small message copied whole.
 * read_model_interface makes one pass over the top level, taking metadata entries and noting the
 * graph's range; read_graph then walks the graph twice, first for inputs and outputs, then for
 * initializer names. The constants cap what is counted or copied.
 */
#include "asr/onnx_file.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "asr/regular_file.h"

namespace lectaro::asr {
namespace {

// protobuf's own limit for one message, and so for an ONNX file without
// external data.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{2} << 30;
// Applies to inputs and to outputs separately.
constexpr std::size_t kMaxValues = 10000;
constexpr std::size_t kMaxMetadata = 1000;
constexpr std::size_t kMaxRank = 64;
// A value's description or a metadata entry; the real ones take some bytes.
constexpr std::uint64_t kMaxSmallMessage = std::uint64_t{1} << 20;
// Longer value names are an error; longer initializer names are treated as absent, since no
// accepted input can carry them.
constexpr std::uint64_t kMaxNameBytes = 4096;
// Sum of the copied sizes of all metadata entries.
constexpr std::size_t kMaxMetadataBytes = std::size_t{16} << 20;
// FileSource reads this much at a time for key and varint bytes.
constexpr std::size_t kWindowBytes = std::size_t{1} << 16;

// The numbers of the fields read, from onnx.proto.
namespace model_field {
constexpr std::uint32_t kGraph = 7, kMetadata = 14;
}
namespace graph_field {
constexpr std::uint32_t kInitializer = 5, kInput = 11, kOutput = 12;
}
constexpr std::uint32_t kTensorName = 8;
namespace value_field {
constexpr std::uint32_t kName = 1, kType = 2;
}
constexpr std::uint32_t kTypeTensor = 1;
namespace tensor_type_field {
constexpr std::uint32_t kElemType = 1, kShape = 2;
}
constexpr std::uint32_t kShapeDim = 1;
namespace dim_field {
constexpr std::uint32_t kValue = 1;
}
namespace entry_field {
constexpr std::uint32_t kKey = 1, kValue = 2;
}

// Any other value of a key's low three bits, groups included, makes Fields::next fail.
enum Wire : std::uint32_t { kVarint = 0, kFixed64 = 1, kBytes = 2, kFixed32 = 5 };

// Bytes by position: a file through a window, or a message already read.
class Source {
 public:
  virtual ~Source() = default;
  // None past the end or when the read fails.
  virtual std::optional<std::uint8_t> byte(std::uint64_t pos) = 0;
  virtual bool bytes(std::uint64_t pos, std::uint64_t n, std::string& out) = 0;
};

class FileSource final : public Source {
 public:
  explicit FileSource(const RegularFile& file) : file_(file), window_(kWindowBytes) {}

  // A position outside the current window loads up to 64 KiB starting there: with the window at 0
  // to 65535, byte 70000 reloads from 70000. Sequential key bytes cost one read per window, and
  // each jump over a payload costs one read where it lands.
  std::optional<std::uint8_t> byte(std::uint64_t pos) override {
    if (pos < start_ || pos >= start_ + filled_) {
      if (pos >= file_.size()) return std::nullopt;
      const std::uint64_t n = std::min<std::uint64_t>(window_.size(), file_.size() - pos);
      if (!file_.read_at(pos, n, window_.data())) return std::nullopt;
      start_ = pos;
      filled_ = n;
    }
    return static_cast<std::uint8_t>(window_[pos - start_]);
  }

  // Bypasses the window and reads straight into out; callers bound n first, to 1 MiB for a small
  // message or 4096 for a name.
  bool bytes(std::uint64_t pos, std::uint64_t n, std::string& out) override {
    out.resize(n);
    return file_.read_at(pos, n, out.data());
  }

 private:
  const RegularFile& file_;
  std::vector<char> window_;
  std::uint64_t start_ = 0;
  std::uint64_t filled_ = 0;
};

class StringSource final : public Source {
 public:
  explicit StringSource(std::string bytes) : bytes_(std::move(bytes)) {}

  std::optional<std::uint8_t> byte(std::uint64_t pos) override {
    if (pos >= bytes_.size()) return std::nullopt;
    return static_cast<std::uint8_t>(bytes_[pos]);
  }

  bool bytes(std::uint64_t pos, std::uint64_t n, std::string& out) override {
    // Compared as n against the remaining bytes, so pos plus n cannot overflow.
    if (pos > bytes_.size() || n > bytes_.size() - pos) return false;
    out = bytes_.substr(pos, n);
    return true;
  }

  std::uint64_t size() const { return bytes_.size(); }

 private:
  std::string bytes_;
};

struct Field {
  std::uint32_t number = 0;
  std::uint32_t wire = 0;
  std::uint64_t value = 0;  // a varint's value, or a payload's length
  std::uint64_t at = 0;     // where a payload begins
};

// pos is where the failing field's key began, or where an unreadable payload starts.
Error damaged(std::uint64_t pos) {
  return Error{"not an ONNX model: damaged or cut short at byte " + std::to_string(pos)};
}

// The fields of one message, in the order of the file.
class Fields {
 public:
  Fields(Source& source, std::uint64_t begin, std::uint64_t end)
      : source_(source), pos_(begin), end_(end) {}

  bool done() const { return pos_ >= end_; }

  // The key holds the field number above three wire-type bits: byte 0x3A is 58, field 7 (the
  // graph) with wire type 2. Fixed-width fields keep value 0 and are stepped over.
  Result<Field> next() {
    const std::uint64_t start = pos_;
    std::optional<std::uint64_t> key = varint();
    // Field number 0 is invalid in protobuf; numbers over 32 bits would not fit Field::number.
    if (!key || (*key >> 3) == 0 || (*key >> 3) > UINT32_MAX) return damaged(start);
    Field f{static_cast<std::uint32_t>(*key >> 3), static_cast<std::uint32_t>(*key & 7)};
    std::uint64_t skip = 0;
    switch (f.wire) {
      case kVarint: {
        std::optional<std::uint64_t> v = varint();
        if (!v) return damaged(start);
        f.value = *v;
        break;
      }
      case kFixed64:
        skip = 8;
        break;
      case kFixed32:
        skip = 4;
        break;
      case kBytes: {
        std::optional<std::uint64_t> n = varint();
        if (!n) return damaged(start);
        f.value = skip = *n;
        break;
      }
      default:
        return damaged(start);
    }
    // varint() stops at end_, so pos_ is never past end_ and the subtraction cannot wrap; a
    // payload must lie wholly inside this message, which keeps every inside() range within its
    // parent.
    if (skip > end_ - pos_) return damaged(start);
    f.at = pos_;
    // The payload is skipped by moving the position only; none of its bytes are read.
    pos_ += skip;
    return f;
  }

  // The range was already checked by next() to lie inside this message; the child shares the same
  // Source.
  Fields inside(const Field& f) const { return Fields(source_, f.at, f.at + f.value); }

  Result<std::string> payload(const Field& f) const {
    std::string out;
    if (!source_.bytes(f.at, f.value, out)) return damaged(f.at);
    return out;
  }

 private:
  // Little-endian groups of seven bits: 0x96 0x01 gives 22 + (1 << 7) = 150. At most ten bytes
  // (shifts 0 to 63); fails when the message ends first, a byte cannot be read, or the tenth byte
  // still sets its continuation bit.
  std::optional<std::uint64_t> varint() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64 && pos_ < end_; shift += 7) {
      const std::optional<std::uint8_t> b = source_.byte(pos_++);
      if (!b) return std::nullopt;
      value |= static_cast<std::uint64_t>(*b & 0x7f) << shift;
      if ((*b & 0x80) == 0) return value;
    }
    return std::nullopt;
  }

  Source& source_;
  std::uint64_t pos_;
  std::uint64_t end_;
};

// A small message read whole, then taken apart field by field.
struct Message {
  // The Fields from fields() refer to this object's source, so they must not outlive it; each call
  // starts again at byte 0.
  explicit Message(std::string bytes) : source(std::move(bytes)) {}
  Fields fields() { return Fields(source, 0, source.size()); }
  StringSource source;
};

// Checks the wire type and the 1 MiB cap before copying; what names the message in the size error.
Result<Message> small_message(const Fields& outer, const Field& f, const char* what) {
  if (f.wire != kBytes) return damaged(f.at);
  if (f.value > kMaxSmallMessage) return Error{std::string(what) + " is too large"};
  Result<std::string> bytes = outer.payload(f);
  if (!bytes) return bytes.failure();
  return Message(std::move(bytes).value());
}

// Appends one entry to t.dims per dim field, skipping every other field of the shape.
Status read_shape(Fields shape, Tensor& t) {
  while (!shape.done()) {
    Result<Field> f = shape.next();
    if (!f) return f.failure();
    if (f.value().number != kShapeDim || f.value().wire != kBytes) continue;
    // Checked before the push, so a shape keeps at most 64 dimensions.
    if (t.dims.size() == kMaxRank) {
      return Error{"a value has more than " + std::to_string(kMaxRank) + " dimensions"};
    }
    // A dim without a varint value field stays -1; when several appear, the last one wins.
    std::int64_t size = -1;
    for (Fields dim = shape.inside(f.value()); !dim.done();) {
      Result<Field> d = dim.next();
      if (!d) return d.failure();
      if (d.value().number == dim_field::kValue && d.value().wire == kVarint) {
        size = static_cast<std::int64_t>(d.value().value);
      }
    }
    // A value above INT64_MAX turns negative in the cast and is stored as -1 as well.
    t.dims.push_back(size < 0 ? -1 : size);
  }
  return Ok{};
}

Status read_tensor_type(Fields type, Tensor& t) {
  while (!type.done()) {
    Result<Field> f = type.next();
    if (!f) return f.failure();
    if (f.value().number == tensor_type_field::kElemType && f.value().wire == kVarint) {
      // Clamped so the int keeps any large value positive instead of wrapping.
      t.type = static_cast<int>(std::min<std::uint64_t>(f.value().value, INT32_MAX));
    } else if (f.value().number == tensor_type_field::kShape && f.value().wire == kBytes) {
      // A repeated shape field replaces the earlier dimensions rather than adding to them.
      t.dims.clear();
      if (Status s = read_shape(type.inside(f.value()), t); !s) return s;
    }
  }
  return Ok{};
}

struct NamedValue {
  std::string name;
  Tensor tensor;
};

// A later name field replaces an earlier one. The type is walked in place on the message's own
// bytes, with no second copy; only its tensor arm is read, so any other kind of value keeps type 0
// and no dims.
Result<NamedValue> read_value(Message message) {
  NamedValue value;
  for (Fields fields = message.fields(); !fields.done();) {
    Result<Field> f = fields.next();
    if (!f) return f.failure();
    if (f.value().wire != kBytes) continue;
    if (f.value().number == value_field::kName) {
      if (f.value().value > kMaxNameBytes) return Error{"the name of a value is too long"};
      Result<std::string> name = fields.payload(f.value());
      if (!name) return name.failure();
      value.name = std::move(name).value();
    } else if (f.value().number == value_field::kType) {
      for (Fields type = fields.inside(f.value()); !type.done();) {
        Result<Field> t = type.next();
        if (!t) return t.failure();
        if (t.value().number == kTypeTensor && t.value().wire == kBytes) {
          if (Status s = read_tensor_type(type.inside(t.value()), value.tensor); !s) {
            return s.failure();
          }
        }
      }
    }
  }
  return value;
}

// The last key and the last value in the entry win; insert_or_assign lets a later entry with the
// same key replace an earlier one.
Status read_entry(Message message, std::map<std::string, std::string>& metadata) {
  std::string key, value;
  for (Fields fields = message.fields(); !fields.done();) {
    Result<Field> f = fields.next();
    if (!f) return f.failure();
    if (f.value().wire != kBytes) continue;
    Result<std::string> text = fields.payload(f.value());
    if (!text) return text.failure();
    if (f.value().number == entry_field::kKey) {
      key = std::move(text).value();
    } else if (f.value().number == entry_field::kValue) {
      value = std::move(text).value();
    }
  }
  metadata.insert_or_assign(std::move(key), std::move(value));
  return Ok{};
}

// The name an initializer gives, when it is short enough to be an input's.
Result<std::optional<std::string>> initializer_name(Fields tensor) {
  while (!tensor.done()) {
    Result<Field> f = tensor.next();
    if (!f) return f.failure();
    if (f.value().number != kTensorName || f.value().wire != kBytes) continue;
    if (f.value().value > kMaxNameBytes) return std::optional<std::string>();
    Result<std::string> name = tensor.payload(f.value());
    if (!name) return name.failure();
    return std::optional<std::string>(std::move(name).value());
  }
  return std::optional<std::string>();
}

// Inputs and outputs come after the initializers in the file, so a second
// pass over the graph takes out the inputs an initializer fills.
Status read_graph(const Fields& graph, ModelInterface& model) {
  std::vector<NamedValue> inputs;
  for (Fields fields = graph; !fields.done();) {
    Result<Field> f = fields.next();
    if (!f) return f.failure();
    const std::uint32_t n = f.value().number;
    if (n != graph_field::kInput && n != graph_field::kOutput) continue;
    const bool input = n == graph_field::kInput;
    // Checked before the push, so each list holds at most 10000 values.
    if ((input ? inputs.size() : model.outputs.size()) == kMaxValues) {
      return Error{std::string("it has more than ") + std::to_string(kMaxValues) +
                   (input ? " inputs" : " outputs")};
    }
    Result<Message> message = small_message(fields, f.value(), "the description of a value");
    if (!message) return message.failure();
    Result<NamedValue> value = read_value(std::move(message).value());
    if (!value) return value.failure();
    if (input) {
      inputs.push_back(std::move(value).value());
    } else {
      // An output keeps only its tensor; its name is dropped.
      model.outputs.push_back(std::move(value).value().tensor);
    }
  }

  std::set<std::string> names;
  for (const NamedValue& value : inputs) names.insert(value.name);
  std::set<std::string> filled;
  // Copying graph restarts the walk at the graph's first byte; with no inputs there is nothing to
  // take out and the pass is skipped.
  for (Fields fields = graph; !inputs.empty() && !fields.done();) {
    Result<Field> f = fields.next();
    if (!f) return f.failure();
    if (f.value().number != graph_field::kInitializer || f.value().wire != kBytes) continue;
    Result<std::optional<std::string>> name = initializer_name(fields.inside(f.value()));
    if (!name) return name.failure();
    // Initializers without a name, or naming no input, are ignored.
    if (name.value() && names.count(*name.value()) != 0) filled.insert(*name.value());
  }
  // Inputs keep their order in the file.
  for (NamedValue& value : inputs) {
    if (filled.count(value.name) == 0) model.inputs.push_back(std::move(value.tensor));
  }
  return Ok{};
}

}  // namespace

Result<ModelInterface> read_model_interface(const std::string& path) {
  Result<RegularFile> file = RegularFile::open(path);
  if (!file) return file.failure();
  // Checked before any byte is read.
  if (file.value().size() > kMaxFileBytes) return Error{"too large for an ONNX model"};
  FileSource source(file.value());
  ModelInterface model;
  std::optional<Fields> graph;
  std::size_t entries = 0;
  std::size_t metadata_bytes = 0;
  for (Fields fields(source, 0, file.value().size()); !fields.done();) {
    Result<Field> f = fields.next();
    if (!f) return f.failure();
    if (f.value().number == model_field::kGraph) {
      if (f.value().wire != kBytes) return damaged(f.value().at);
      if (graph) return Error{"not an ONNX model: it has two graphs"};
      // Only the graph's range is noted here; it is parsed after the loop, so metadata placed
      // after the graph is still counted and a damaged top level fails first.
      graph.emplace(fields.inside(f.value()));
    } else if (f.value().number == model_field::kMetadata) {
      // Counted before the entry is copied.
      if (++entries > kMaxMetadata) {
        return Error{"its metadata has more than " + std::to_string(kMaxMetadata) + " entries"};
      }
      Result<Message> message = small_message(fields, f.value(), "a metadata entry");
      if (!message) return message.failure();
      metadata_bytes += message.value().source.size();
      if (metadata_bytes > kMaxMetadataBytes) return Error{"its metadata is too large"};
      if (Status s = read_entry(std::move(message).value(), model.metadata); !s) {
        return s.failure();
      }
    }
  }
  if (!graph) return Error{"not an ONNX model: it has no graph"};
  if (Status s = read_graph(*graph, model); !s) return s.failure();
  return model;
}

}  // namespace lectaro::asr
