#include <cstdio>
#include <cstdlib>

#include "shell/run.h"

// An exception reaching here is a fault: terminate reports it and leaves a core.
int main() {  // NOLINT(bugprone-exception-escape)
  const auto ran = lectaro::run();
  if (!ran) {
    std::fprintf(stderr, "%s\n", ran.error().c_str());
    return ran.failure().exit_status;
  }
  if (ran.value() == lectaro::Ending::WithoutCleanup) {
    std::fputs("lectaro: a recognition worker did not end in time; leaving without cleanup\n",
               stderr);
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
  }
  return EXIT_SUCCESS;
}
