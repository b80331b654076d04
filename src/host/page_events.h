#pragma once
// Events on their way to the pages: sent from any thread, delivered on the
// main thread, and dropped once the application has ended.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glib.h>

#include "common/result.h"
#include "host/events.h"

namespace lectaro::host {

// The script that hands one event to a page: both the name and the payload
// go in as JSON literals, so nothing of the payload runs as code.
Result<std::string> event_script(std::string_view event, const nlohmann::ordered_json& payload);

class PageEvents final : public EventSender {
 public:
  // Runs on the main thread with each event's name and script, in order.
  using Deliver = std::function<void(const std::string& event, const std::string& script)>;

  explicit PageEvents(Deliver deliver) : deliver_(std::move(deliver)) {}
  PageEvents(const PageEvents&) = delete;
  PageEvents& operator=(const PageEvents&) = delete;

  Status emit(std::string_view event, nlohmann::ordered_json payload) override;

  // Main thread, when the application ends: what is queued is dropped and
  // every later emission fails.
  void close();

 private:
  static gboolean drain(gpointer self);

  Deliver deliver_;   // main thread only
  std::mutex mutex_;  // held with no other lock of ours, never while delivering
  std::vector<std::pair<std::string, std::string>> queued_;
  guint source_ = 0;  // the main loop's pending drain, if any
  bool closed_ = false;
};

}  // namespace lectaro::host
