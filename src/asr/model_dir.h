#pragma once
// The fixed per-user folder that holds the recognition model, and the paths
// of its four files.

#include <string>

#include "common/result.h"

namespace lectaro::asr {

struct ModelFiles {
  std::string encoder;
  std::string decoder;
  std::string joiner;
  std::string tokens;
};

// $HOME/.lectaro/models/<model name>, or why it cannot be used.
Result<std::string> model_dir();

// The model's files in this folder, by the names src/asr/model_files.txt gives.
ModelFiles model_files_in(const std::string& folder);

}  // namespace lectaro::asr
