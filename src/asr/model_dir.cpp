/*
 * Finds the model under the user's home folder and builds its four file paths; model_dir fails
 * unless HOME is set, is valid UTF-8 and the joined path exists.
 */
#include "asr/model_dir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string_view>

#include "asr/utf8.h"

namespace lectaro::asr {
namespace {

// String-literal concatenation, so LECTARO_MODEL_NAME must expand to a string literal.
constexpr std::string_view kModelPath = ".lectaro/models/" LECTARO_MODEL_NAME;

// HOME "/home/u" gives "/home/u/.lectaro/models/" and the model name; an empty HOME gives a path
// relative to the working folder.
std::string join_home(std::string home) {
  if (!home.empty() && home.back() != '/') home += '/';
  home += kModelPath;
  return home;
}

}  // namespace

Result<std::string> model_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !is_valid_utf8(home)) return Error{"HOME not set"};
  std::string path = join_home(home);
  struct stat attributes;
  // stat only tests that something exists there, of any file type.
  if (::stat(path.c_str(), &attributes) != 0) {
    return Error{"model not found at " + path + " -- run scripts/fetch-model"};
  }
  return path;
}

ModelFiles model_files_in(const std::string& folder) {
  const std::string dir = folder + "/";
  return {dir + LECTARO_ENCODER_FILE, dir + LECTARO_DECODER_FILE, dir + LECTARO_JOINER_FILE,
          dir + LECTARO_TOKENS_FILE};
}

}  // namespace lectaro::asr
