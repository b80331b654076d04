/*
 * Moves a closure onto the GLib main loop as a one-shot idle source; the loop owns the heap copy
 * and frees it through free_task after it has run.
 */
#include "host/dispatch.h"

#include <glib.h>

namespace lectaro::host {

namespace {

gboolean run_task(gpointer data) {
  guarded("dispatched task", [&] { (*static_cast<std::function<void()>*>(data))(); });
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void dispatch(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(fn)),
                  free_task);
}

}  // namespace lectaro::host
