#pragma once
// A host::App and host::Window that record what the shell asks of them and
// fail on request.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/app.h"
#include "shell/app_state.h"

namespace lectaro::testing {

class FakeWindow : public host::Window {
 public:
  explicit FakeWindow(std::string label = "main") : label_(std::move(label)) {}

  const std::string& label() const override { return label_; }
  Status set_always_on_top(bool on) override {
    return record(std::string("always_on_top=") + flag(on));
  }
  Status set_ignore_cursor_events(bool ignore) override {
    return record(std::string("ignore_cursor_events=") + flag(ignore));
  }
  Status set_focus() override { return record("focus"); }
  Status start_dragging() override { return record("start_dragging"); }

  std::vector<std::string> calls;
  std::optional<std::string> failure;  // every operation fails with it when set

 private:
  static const char* flag(bool on) { return on ? "true" : "false"; }
  Status record(std::string call) {
    calls.push_back(std::move(call));
    if (failure) return Error{*failure};
    return Ok{};
  }
  std::string label_;
};

class FakeShortcuts : public host::GlobalShortcuts {
 public:
  Status register_shortcut(const host::Shortcut& shortcut) override {
    if (failure) return Error{*failure};
    registered.push_back(shortcut);
    return Ok{};
  }
  Status held(const host::Shortcut&) const override {
    if (off) return Error{*off};
    return Ok{};
  }
  std::vector<host::Shortcut> registered;
  std::optional<std::string> failure;
  std::optional<std::string> off;  // every shortcut is lost, for this reason, when set
};

// Records what is sent, the payload as the JSON text the page would get;
// shared with the senders the app hands out.
class FakeEvents : public host::EventSender {
 public:
  using Event = std::pair<std::string, std::string>;

  Status emit(std::string_view event, nlohmann::ordered_json payload) override {
    std::lock_guard lock(mutex_);
    if (failure) return Error{*failure};
    events_.emplace_back(event, payload.dump());
    return Ok{};
  }
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::optional<std::string> failure;  // every emission fails with it when set

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
};

// Holds the AppState that the shell's handlers are given alongside it.
class FakeApp : public host::App {
 public:
  AppState& app_state() { return state_; }
  void add_window(FakeWindow& window) { windows_[window.label()] = &window; }

  host::Window* window(std::string_view label) override {
    const auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }

  std::shared_ptr<host::EventSender> event_sender() override { return sent_; }

  Status add_global_shortcuts(host::ShortcutHandler handler,
                              host::ShortcutHoldHandler on_hold) override {
    if (add_failure) return Error{*add_failure};
    shortcut_handler = std::move(handler);
    hold_handler = std::move(on_hold);
    return Ok{};
  }
  host::GlobalShortcuts* global_shortcuts() override {
    return shortcut_handler ? &shortcuts : nullptr;
  }

  using Event = FakeEvents::Event;
  std::vector<Event> events() { return sent_->events(); }

 private:
  std::shared_ptr<FakeEvents> sent_ = std::make_shared<FakeEvents>();

 public:
  std::optional<std::string>& emit_failure = sent_->failure;
  std::optional<std::string> add_failure;
  host::ShortcutHandler shortcut_handler;
  host::ShortcutHoldHandler hold_handler;
  FakeShortcuts shortcuts;

 private:
  AppState state_;
  std::map<std::string, FakeWindow*> windows_;
};

}  // namespace lectaro::testing
