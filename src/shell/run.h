#pragma once
// Program start: shared state, hooks, the application context, and the
// window host's event loop until the application quits.

#include <cstddef>
#include <cstdlib>
#include <string>

#include "common/result.h"
#include "context/context.h"

namespace lectaro {

// What ends the program early: the line for standard error and the exit status.
struct Fatal {
  std::string message;
  int exit_status = EXIT_FAILURE;
};

// How the program ends once the application has quit: as usual, or at once,
// skipping the libraries' static destructors while a worker still decodes.
enum class Ending { Normally, WithoutCleanup };

// Returns when the application quits, or with why it could not run.
Result<Ending, Fatal> run();

inline constexpr char kContextThreadName[] = "build-context";
inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;
inline constexpr int kContextFailedExitStatus = 101;

using ContextBuilder = Result<context::Context> (*)();

// Runs build on its own thread and waits for it. Fails when the thread
// cannot be created, and with kContextFailedExitStatus when build fails.
Result<context::Context, Fatal> make_context(ContextBuilder build);

}  // namespace lectaro
