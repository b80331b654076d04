#pragma once
// The running application as commands and hooks reach it: its windows, its
// events and its global-shortcut facility. Main thread unless a call says
// otherwise.

#include <functional>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "host/events.h"
#include "host/reply.h"
#include "host/shortcuts.h"
#include "host/window.h"

namespace lectaro::host {

class App;

using ShortcutHandler = std::function<void(App&, const Shortcut&, ShortcutState)>;
// Told each time a registered shortcut is lost or held again (see GlobalShortcuts::held).
using ShortcutHoldHandler = std::function<void(App&, const Shortcut&, const Status& held)>;
// A page's call of an application command; the reply is a JSON value or
// an error text.
using CommandHandler = std::function<Reply(App&, Window& caller, std::string_view command,
                                           const nlohmann::json& args)>;
using SetupHook = std::function<Status(App&)>;
// Runs each time a window's page is replaced by a newly loaded one, the first
// included: whatever the old page started is then no page's any more.
using PageLoadHook = std::function<void(App&)>;
// Runs when a window's page process has ended, before the host loads the page
// again: the page that started anything is gone.
using PageEndedHook = std::function<void(App&)>;

class App {
 public:
  virtual ~App() = default;

  // nullptr when no window has that label.
  virtual Window* window(std::string_view label) = 0;

  // The one way to send events to the pages, from any thread; it may outlive
  // the application.
  virtual std::shared_ptr<EventSender> event_sender() = 0;

  // Installs the global-shortcut facility with its handlers.
  virtual Status add_global_shortcuts(ShortcutHandler handler, ShortcutHoldHandler on_hold) = 0;
  // nullptr until add_global_shortcuts succeeded.
  virtual GlobalShortcuts* global_shortcuts() = 0;
};

}  // namespace lectaro::host
