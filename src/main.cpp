#include <cstdio>
#include <cstdlib>

#include "shell/run.h"

int main() {
  const auto ran = lectaro::run();
  if (ran) return EXIT_SUCCESS;
  std::fprintf(stderr, "%s\n", ran.error().c_str());
  return ran.failure().exit_status;
}
