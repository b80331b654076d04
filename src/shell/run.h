#pragma once
// Program start: shared state, hooks, the application context, and the
// window host's event loop for the rest of the process.

#include "common/result.h"
#include "context/context.h"

namespace lectaro {

// Ends the process when the application quits.
[[noreturn]] void run();

inline constexpr char kContextThreadName[] = "build-context";
inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;
inline constexpr int kContextFailedExitStatus = 101;

using ContextBuilder = Result<context::Context> (*)();

// Runs build on its own thread and waits for it. Ends the process when the
// thread cannot be created, and with kContextFailedExitStatus when build fails.
context::Context make_context(ContextBuilder build);

}  // namespace lectaro
