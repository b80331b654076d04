/*
 * Declares the sherpa-onnx C interface the recogniser code calls: opaque recogniser and stream
 * handles, the nested config records handed to creation, and calls that create and destroy, feed
 * samples, decode, read results and test for an endpoint. The records must match the library's
 * layout byte for byte, since only a pointer to them crosses into it. The static_asserts at the
 * end fail the build if a size or field offset drifts, and any field added, removed or reordered
 * here moves every later offset.
 */
#pragma once
// Our own declarations of the few sherpa-onnx C functions and records we
// call; the library ships no header. The layout is that of 1.13.8 on x86_64,
// pinned by the checks below and by a version test.

#include <cstddef>
#include <cstdint>

extern "C" {

// Opaque types, known only by pointer, so their contents never need to match anything here.
struct SherpaOnnxOnlineRecognizer;
struct SherpaOnnxOnlineStream;

struct SherpaOnnxOnlineTransducerModelConfig {
  const char* encoder;
  const char* decoder;
  const char* joiner;
};

struct SherpaOnnxOnlineParaformerModelConfig {
  const char* encoder;
  const char* decoder;
};

struct SherpaOnnxOnlineSingleModelConfig {
  const char* model;
};

// Field order is the layout. The recogniser code sets only transducer, tokens, num_threads and
// provider and leaves the rest zeroed.
struct SherpaOnnxOnlineModelConfig {
  SherpaOnnxOnlineTransducerModelConfig transducer;
  SherpaOnnxOnlineParaformerModelConfig paraformer;
  SherpaOnnxOnlineSingleModelConfig zipformer2_ctc;
  const char* tokens;
  std::int32_t num_threads;
  const char* provider;
  std::int32_t debug;
  const char* model_type;
  const char* modeling_unit;
  const char* bpe_vocab;
  const char* tokens_buf;
  std::int32_t tokens_buf_size;
  SherpaOnnxOnlineSingleModelConfig nemo_ctc;
  SherpaOnnxOnlineSingleModelConfig t_one_ctc;
};

struct SherpaOnnxFeatureConfig {
  std::int32_t sample_rate;
  std::int32_t feature_dim;
};

struct SherpaOnnxOnlineCtcFstDecoderConfig {
  const char* graph;
  std::int32_t max_active;
};

struct SherpaOnnxHomophoneReplacerConfig {
  const char* dict_dir;
  const char* lexicon;
  const char* rule_fsts;
};

struct SherpaOnnxOnlineRecognizerConfig {
  SherpaOnnxFeatureConfig feat_config;
  SherpaOnnxOnlineModelConfig model_config;
  const char* decoding_method;
  std::int32_t max_active_paths;
  std::int32_t enable_endpoint;
  float rule1_min_trailing_silence;
  float rule2_min_trailing_silence;
  float rule3_min_utterance_length;
  const char* hotwords_file;
  float hotwords_score;
  SherpaOnnxOnlineCtcFstDecoderConfig ctc_fst_decoder_config;
  const char* rule_fsts;
  const char* rule_fars;
  float blank_penalty;
  const char* hotwords_buf;
  std::int32_t hotwords_buf_size;
  SherpaOnnxHomophoneReplacerConfig hr;
};

const char* SherpaOnnxGetVersionStr();

// create_catching treats a null return as a failed creation.
const SherpaOnnxOnlineRecognizer* SherpaOnnxCreateOnlineRecognizer(
    const SherpaOnnxOnlineRecognizerConfig* config);
void SherpaOnnxDestroyOnlineRecognizer(const SherpaOnnxOnlineRecognizer* recognizer);

const SherpaOnnxOnlineStream* SherpaOnnxCreateOnlineStream(
    const SherpaOnnxOnlineRecognizer* recognizer);
void SherpaOnnxDestroyOnlineStream(const SherpaOnnxOnlineStream* stream);

void SherpaOnnxOnlineStreamAcceptWaveform(const SherpaOnnxOnlineStream* stream,
                                          std::int32_t sample_rate, const float* samples,
                                          std::int32_t n);
std::int32_t SherpaOnnxIsOnlineStreamReady(const SherpaOnnxOnlineRecognizer* recognizer,
                                           const SherpaOnnxOnlineStream* stream);
void SherpaOnnxDecodeOnlineStream(const SherpaOnnxOnlineRecognizer* recognizer,
                                  const SherpaOnnxOnlineStream* stream);
const char* SherpaOnnxGetOnlineStreamResultAsJson(const SherpaOnnxOnlineRecognizer* recognizer,
                                                  const SherpaOnnxOnlineStream* stream);
// Takes back the string that SherpaOnnxGetOnlineStreamResultAsJson returned.
void SherpaOnnxDestroyOnlineStreamResultJson(const char* json);
std::int32_t SherpaOnnxOnlineStreamIsEndpoint(const SherpaOnnxOnlineRecognizer* recognizer,
                                              const SherpaOnnxOnlineStream* stream);
void SherpaOnnxOnlineStreamReset(const SherpaOnnxOnlineRecognizer* recognizer,
                                 const SherpaOnnxOnlineStream* stream);

}  // extern "C"

// On x86_64 each pointer takes 8 bytes and each int32 takes 4, aligned to its size. The last
// member, t_one_ctc, is one pointer at 128, which ends the record at 136.
static_assert(sizeof(SherpaOnnxOnlineModelConfig) == 136);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, transducer) == 0);
// transducer holds three pointers, 3 × 8 = 24 bytes. paraformer's two pointers then bring
// zipformer2_ctc to 40.
static_assert(offsetof(SherpaOnnxOnlineModelConfig, paraformer) == 24);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, zipformer2_ctc) == 40);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, tokens) == 48);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, num_threads) == 56);
// num_threads ends at 60, so 4 padding bytes align provider to 64. debug at 72 and tokens_buf_size
// at 112 are padded the same way before the next pointer.
static_assert(offsetof(SherpaOnnxOnlineModelConfig, provider) == 64);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, debug) == 72);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, model_type) == 80);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, modeling_unit) == 88);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, bpe_vocab) == 96);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, tokens_buf) == 104);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, tokens_buf_size) == 112);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, nemo_ctc) == 120);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, t_one_ctc) == 128);

// hr, three pointers from 248, ends the record at 272.
static_assert(sizeof(SherpaOnnxOnlineRecognizerConfig) == 272);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, feat_config) == 0);
// feat_config is two int32 values, 8 bytes, so model_config runs from 8 to 144.
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, model_config) == 8);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, decoding_method) == 144);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, max_active_paths) == 152);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, enable_endpoint) == 156);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, rule1_min_trailing_silence) == 160);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, rule2_min_trailing_silence) == 164);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, rule3_min_utterance_length) == 168);
// The three floats at 160, 164 and 168 end at 172, padded to 176 for the pointer.
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, hotwords_file) == 176);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, hotwords_score) == 184);
// hotwords_score ends at 188, padded to 192. The FST decoder record is a pointer and an int32
// padded to 16 bytes, which puts rule_fsts at 208.
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, ctc_fst_decoder_config) == 192);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, rule_fsts) == 208);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, rule_fars) == 216);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, blank_penalty) == 224);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, hotwords_buf) == 232);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, hotwords_buf_size) == 240);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, hr) == 248);
