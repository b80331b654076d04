#pragma once
// Checks the model files against what sherpa-onnx's streaming zipformer2
// transducer needs, before sherpa-onnx sees them: on some damaged files it
// ends the process (exit, abort or a crash) instead of failing the create.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lectaro::asr {

struct ModelFiles {
  std::string encoder;
  std::string decoder;
  std::string joiner;
  std::string tokens;
};

// Lines of "symbol id" (or " id" for a white-space symbol) whose ids are
// 0 to n-1, each once; the number of tokens n, or what is wrong with which
// line.
Result<std::size_t> count_tokens(std::string_view text);

// Every error names the file it is about.
Status check_model(const ModelFiles& files);

}  // namespace lectaro::asr
