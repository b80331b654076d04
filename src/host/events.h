#pragma once
// Events from the native side to the pages.

#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace lectaro::host {

// Sends events to every page subscribed to them, from any thread; the
// delivery is queued onto the main loop. A sender may outlive the
// application: once the application has ended, every emission fails.
class EventSender {
 public:
  virtual ~EventSender() = default;
  // Ordered: the payload reaches the page with its keys as the sender wrote them.
  virtual Status emit(std::string_view event, nlohmann::ordered_json payload) = 0;
};

}  // namespace lectaro::host
