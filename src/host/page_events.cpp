/*
 * Takes events from any thread and runs them on the main loop. emit builds the script on the
 * caller's thread, queues it under the mutex and adds one idle drain if none is pending. drain
 * takes the whole queue under the lock and delivers it outside the lock. close empties the queue
 * and refuses later events.
 */
#include "host/page_events.h"

#include "host/dispatch.h"

namespace lectaro::host {

Result<std::string> event_script(std::string_view event, const nlohmann::ordered_json& payload) {
  try {
    // Quoting the name through json escapes it. dump throws on strings that are not valid UTF-8,
    // and that exception becomes the error below.
    return "window.__lectaroEvent(" + nlohmann::json(event).dump() + ", " + payload.dump() + ")";
  } catch (const nlohmann::json::exception& e) {
    return Error{"event " + std::string(event) + ": " + e.what()};
  }
}

Status PageEvents::emit(std::string_view event, nlohmann::ordered_json payload) {
  Result<std::string> script = event_script(event, payload);
  if (!script) return script.failure();
  std::lock_guard lock(mutex_);
  if (closed_) return Error{"event " + std::string(event) + ": the application has ended"};
  queued_.emplace_back(std::string(event), std::move(script).value());
  // Events emitted while a drain is pending join that drain.
  if (source_ == 0) source_ = g_idle_add_full(G_PRIORITY_DEFAULT, drain, this, nullptr);
  return Ok{};
}

void PageEvents::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  queued_.clear();
  if (source_ != 0) g_source_remove(source_);
  source_ = 0;
}

gboolean PageEvents::drain(gpointer data) {
  auto* self = static_cast<PageEvents*>(data);
  std::vector<std::pair<std::string, std::string>> batch;
  {
    std::lock_guard lock(self->mutex_);
    batch.swap(self->queued_);
    // source_ is cleared under the lock, so an event emitted during delivery schedules a new
    // drain.
    self->source_ = 0;
  }
  for (const auto& entry : batch) {
    guarded("event delivery", [&] { self->deliver_(entry.first, entry.second); });
  }
  return G_SOURCE_REMOVE;
}

}  // namespace lectaro::host
