/*
 * Builds the sherpa-onnx streaming recogniser from the model folder and drives one recognition
 * stream with it. build_recognizer finds the folder and checks its files. Only then does it call
 * create_recognizer, which fills a zeroed config and creates the recogniser through
 * create_catching, so a throw becomes an Error. RecognitionStream keeps the recogniser as a plain
 * pointer beside a stream it owns, so the recogniser must outlive every stream made from it.
 */
#include "asr/recognizer.h"

#include <exception>
#include <string>
#include <string_view>

#include "asr/model_dir.h"

namespace lectaro::asr {
namespace {

// onnxruntime throws C++ exceptions out of the create call when a model
// file is present but damaged; that must not end the program, and what it
// says is the one clue to what is wrong.
Result<Recognizer> create_catching(const SherpaOnnxOnlineRecognizerConfig& config) {
  constexpr std::string_view kFailed = "failed to create recognizer";
  try {
    const SherpaOnnxOnlineRecognizer* recognizer = SherpaOnnxCreateOnlineRecognizer(&config);
    if (recognizer == nullptr) return Error{std::string(kFailed)};
    return Recognizer(recognizer);
  } catch (const std::exception& e) {
    // Gives "failed to create recognizer: " followed by what the exception says.
    return Error{std::string(kFailed) + ": " + e.what()};
  } catch (...) {
    return Error{std::string(kFailed)};
  }
}

}  // namespace

Result<Recognizer> build_recognizer(std::int32_t num_threads) {
  Result<std::string> dir = model_dir();
  // failure() passes the whole error on unchanged, not just its message.
  if (!dir) return dir.failure();
  const ModelFiles files = model_files_in(dir.value());
  if (Status checked = check_model(files); !checked) return checked.failure();
  return create_recognizer(files, num_threads);
}

Result<Recognizer> create_recognizer(const ModelFiles& files, std::int32_t num_threads) {
  // Value-initialised, so every field not set below, feat_config included, is zero or null. The
  // file pointers borrow from files, which must stay alive until create_catching returns.
  SherpaOnnxOnlineRecognizerConfig config{};
  config.model_config.transducer.encoder = files.encoder.c_str();
  config.model_config.transducer.decoder = files.decoder.c_str();
  config.model_config.transducer.joiner = files.joiner.c_str();
  config.model_config.tokens = files.tokens.c_str();
  config.model_config.num_threads = num_threads;
  config.model_config.provider = "cpu";
  config.decoding_method = "greedy_search";
  config.enable_endpoint = 1;
  config.rule1_min_trailing_silence = 2.4f;
  config.rule2_min_trailing_silence = 0.8f;
  config.rule3_min_utterance_length = 20.0f;

  return create_catching(config);
}

RecognitionStream::RecognitionStream(const SherpaOnnxOnlineRecognizer* recognizer)
    : recognizer_(recognizer), stream_(SherpaOnnxCreateOnlineStream(recognizer)) {}

void RecognitionStream::accept(std::span<const float> samples_16k) {
  SherpaOnnxOnlineStreamAcceptWaveform(stream_.get(), 16000, samples_16k.data(),
                                       static_cast<std::int32_t>(samples_16k.size()));
}

bool RecognitionStream::ready() {
  return SherpaOnnxIsOnlineStreamReady(recognizer_, stream_.get()) != 0;
}

void RecognitionStream::decode() { SherpaOnnxDecodeOnlineStream(recognizer_, stream_.get()); }

std::optional<std::string> RecognitionStream::result_json() {
  const char* json = SherpaOnnxGetOnlineStreamResultAsJson(recognizer_, stream_.get());
  // No result becomes an empty optional, not an empty string.
  if (json == nullptr) return std::nullopt;
  // Copied before the library string goes back through its destroy call, after which json must not
  // be read.
  std::string copy(json);
  SherpaOnnxDestroyOnlineStreamResultJson(json);
  return copy;
}

bool RecognitionStream::is_endpoint() {
  return SherpaOnnxOnlineStreamIsEndpoint(recognizer_, stream_.get()) != 0;
}

void RecognitionStream::reset() { SherpaOnnxOnlineStreamReset(recognizer_, stream_.get()); }

}  // namespace lectaro::asr
