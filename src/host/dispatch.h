#pragma once
// The one way onto the GTK main thread, and the guard every GLib callback
// body runs under so that no exception unwinds through C frames.

#include <cstdio>
#include <exception>
#include <functional>

namespace lectaro::host {

// Queues fn onto the main loop; callable from any thread. The queued
// closure is owned by the loop and freed once it has run.
void dispatch(std::function<void()> fn);

template <class F>
void guarded(const char* where, F&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lectaro host: %s: %s\n", where, e.what());
  } catch (...) {
    std::fprintf(stderr, "lectaro host: %s: unknown exception\n", where);
  }
}

}  // namespace lectaro::host
