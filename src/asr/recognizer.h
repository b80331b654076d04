#pragma once
// The sherpa-onnx streaming recogniser built from the model folder, and its
// recognition stream as the poll pass uses it.

#include <cstdint>
#include <memory>

#include "asr/decoding.h"
#include "asr/model_check.h"
#include "asr/sherpa_onnx.h"
#include "common/result.h"

namespace lectaro::asr {

struct DestroyRecognizer {
  void operator()(const SherpaOnnxOnlineRecognizer* recognizer) const {
    SherpaOnnxDestroyOnlineRecognizer(recognizer);
  }
};
using Recognizer = std::unique_ptr<const SherpaOnnxOnlineRecognizer, DestroyRecognizer>;

// Loads the model files anew on every call, after the model check.
Result<Recognizer> build_recognizer(std::int32_t num_threads);

// sherpa-onnx's recogniser from these files with the program's settings,
// unchecked.
Result<Recognizer> create_recognizer(const ModelFiles& files, std::int32_t num_threads);

class RecognitionStream final : public Decoding {
 public:
  explicit RecognitionStream(const SherpaOnnxOnlineRecognizer* recognizer);

  void accept(std::span<const float> samples_16k) override;
  bool ready() override;
  void decode() override;
  std::optional<std::string> result_json() override;
  bool is_endpoint() override;
  void reset() override;

 private:
  struct DestroyStream {
    void operator()(const SherpaOnnxOnlineStream* stream) const {
      SherpaOnnxDestroyOnlineStream(stream);
    }
  };
  const SherpaOnnxOnlineRecognizer* recognizer_;
  std::unique_ptr<const SherpaOnnxOnlineStream, DestroyStream> stream_;
};

}  // namespace lectaro::asr
