// lectaro-check-model FOLDER: the check that the program runs before every
// Start, on the model files in FOLDER. Silent with status 0 when it accepts
// them; otherwise its error on standard error and status 1.

#include <cstdio>

#include "asr/model_check.h"
#include "asr/model_dir.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: lectaro-check-model FOLDER\n");
    return 2;
  }
  const lectaro::Status checked = lectaro::asr::check_model(lectaro::asr::model_files_in(argv[1]));
  if (checked) return 0;
  std::fprintf(stderr, "%s\n", checked.error().c_str());
  return 1;
}
