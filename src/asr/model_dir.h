#pragma once
// The fixed per-user folder that holds the recognition model.

#include <string>

#include "common/result.h"

namespace lectaro::asr {

// $HOME/.lectaro/models/<model name>, or why it cannot be used.
Result<std::string> model_dir();

}  // namespace lectaro::asr
