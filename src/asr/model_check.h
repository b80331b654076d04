#pragma once
// Checks the model files against what sherpa-onnx's streaming zipformer2
// transducer needs, before sherpa-onnx sees them: on some damaged files it
// ends the process (exit, abort or a crash) instead of failing the create,
// and on some crafted ones it takes memory or waits for audio without end.
// The check reads only bounded parts of the files and holds no onnxruntime
// object.

#include <cstddef>
#include <string_view>

#include "asr/model_dir.h"
#include "common/result.h"

namespace lectaro::asr {

// Lines of "symbol id" (or " id" for a white-space symbol), as the export
// tools write them: the tokens' ids are 0 to n-1, each once; disambiguation
// lines "#0 n", "#1 n+1", ... are no tokens; empty lines may end the text.
// The number of tokens n, or what is wrong with which line.
Result<std::size_t> count_tokens(std::string_view text);

// Every error names the file it is about.
Status check_model(const ModelFiles& files);

}  // namespace lectaro::asr
