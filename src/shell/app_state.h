#pragma once
// The native side's one shared state: run owns it for the life of the event
// loop and hands it to every command, the shortcut handler and the page-load hook.

#include <atomic>
#include <mutex>
#include <optional>

#include "asr/listening.h"
#include "shell/sink_leases.h"

namespace lectaro {

struct AppState {
  // The listening run the shell holds. Only start_listening and
  // end_held_run (stop_listening and the page-load and page-ended hooks)
  // touch it, each under the lock.
  struct ListeningSlot {
    // Taken before a lease count's mutex (start_listening takes the new
    // run's lease under it), never while another lock is held.
    std::mutex mutex;
    std::optional<asr::RunningFlag> running;
  } listening;

  // Out while some run's worker, stopped or not, has not yet ended; the
  // program waits for them before it exits.
  SinkLeases sink_leases;

  // The click-through setting of window "main" as last set, not a query of the
  // window. Relaxed: every writer runs on the main thread.
  std::atomic<bool> click_through{false};
};

}  // namespace lectaro
