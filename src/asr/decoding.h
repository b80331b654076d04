#pragma once
// The recognition stream as one poll pass drives it. The real one is
// sherpa-onnx's; tests stand in their own to drive the pass without audio.

#include <optional>
#include <span>
#include <string>

namespace lectaro::asr {

class Decoding {
 public:
  virtual ~Decoding() = default;
  virtual void accept(std::span<const float> samples_16k) = 0;
  virtual bool ready() = 0;
  virtual void decode() = 0;
  // The current result as JSON text, byte for byte as the library wrote it.
  virtual std::optional<std::string> result_json() = 0;
  virtual bool is_endpoint() = 0;
  virtual void reset() = 0;
};

}  // namespace lectaro::asr
