#pragma once
// The window host: one transparent webview window per window definition,
// the page's embedded assets, page-to-native commands, native-to-page
// events, managed state, window operations and a global-shortcut facility.
// Everything here runs on the main (GTK) thread unless a call says otherwise.

#include <any>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace lectaro::host {

// ---- What the host is built from (the application context) ----

struct Identity {
  std::string name;        // lectaro
  std::string version;     // semantic version text
  std::string identifier;  // reverse-domain form
  std::string title;       // display title
};

struct WindowDef {
  std::string label;
  std::string start_page;  // path within the embedded assets, e.g. "index.html"
  std::string title;
  int width = 0, height = 0;          // initial inner size, logical pixels
  int min_width = 0, min_height = 0;  // 0: no minimum
  bool transparent = false;
  bool decorations = true;
  bool always_on_top = false;
  bool all_workspaces = false;
};

// One embedded page file, compressed with brotli.
struct Asset {
  std::string_view path;  // "/index.html", "/assets/…"
  std::span<const unsigned char> brotli;
};

// Finds the asset for a path, or nullptr.
using AssetLookup = const Asset* (*)(std::string_view path);

// Grants a window whose label the pattern matches (and which shows our own
// content, never a remote page) the use of some host facilities by name.
// A pattern is a label in which '*' stands for any run of characters.
// Commands are the facility names without their "host:" prefix:
// "event.listen", "window.start_dragging", "window.set_always_on_top",
// "window.set_ignore_cursor_events", "window.set_focus".
struct Grant {
  std::string label_pattern;
  std::vector<std::string> commands;
};

struct Icon {
  int width = 0, height = 0;
  std::span<const unsigned char> rgba;  // width * height * 4 bytes
};

struct AppConfig {
  Identity identity;
  std::vector<WindowDef> windows;
  Icon icon;
  AssetLookup assets = nullptr;
  std::vector<Grant> grants;
};

// ---- The running application ----

// The refusal of a drag whose press is already over (a quick click, a tap):
// nothing moves, and nothing went wrong.
inline constexpr std::string_view kPressEnded =
    "the mouse button was released before the drag could start";

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Status set_always_on_top(bool on) = 0;
  virtual Status set_ignore_cursor_events(bool ignore) = 0;
  virtual Status set_focus() = 0;
  // Moves the window with the mouse button that is held down. A press that
  // ended before the call is refused with kPressEnded.
  virtual Status start_dragging() = 0;
};

// A shortcut named by modifiers and the physical key (a W3C key code such
// as "KeyP").
enum Modifier : unsigned { kShift = 1, kControl = 2, kAlt = 4, kSuper = 8 };
struct Shortcut {
  unsigned modifiers = 0;
  std::string code;
};
enum class ShortcutState { Pressed, Released };

// Sends events to every page subscribed to them, from any thread; the
// delivery is queued onto the main loop. A sender may outlive the
// application: once the application has ended, every emission fails.
class EventSender {
 public:
  virtual ~EventSender() = default;
  virtual Status emit(std::string_view event, std::string payload_json) = 0;
};

class App;
using ShortcutHandler = std::function<void(App&, const Shortcut&, ShortcutState)>;

// System-wide shortcuts; the handler runs on the main thread.
class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  virtual Status register_shortcut(const Shortcut& shortcut) = 0;
};

class App {
 public:
  virtual ~App() = default;

  // State registered with the builder, by type.
  template <class T>
  T& state() {
    return *std::any_cast<std::shared_ptr<T>>(state_by_type(typeid(T)));
  }

  // nullptr when no window has that label.
  virtual Window* window(std::string_view label) = 0;

  // Sends an event to every page subscribed to it, as event_sender() does.
  virtual Status emit(std::string_view event, std::string payload_json) = 0;
  // For what sends events from other threads and may outlive the application.
  virtual std::shared_ptr<EventSender> event_sender() = 0;

  // Installs the global-shortcut facility with its one handler.
  virtual Status add_global_shortcuts(ShortcutHandler handler) = 0;
  // nullptr until add_global_shortcuts succeeded.
  virtual GlobalShortcuts* global_shortcuts() = 0;

 protected:
  virtual std::any& state_by_type(std::type_index type) = 0;
};

// A page's call of an application command; the reply is a JSON value or
// an error text.
using Reply = Result<nlohmann::json>;
using CommandHandler =
    std::function<Reply(App&, Window& caller, std::string_view command, const nlohmann::json& args)>;
using SetupHook = std::function<Status(App&)>;
// Runs each time a window's page is replaced by a newly loaded one, the first
// included: whatever the old page started is then no page's any more.
using PageLoadHook = std::function<void(App&)>;

// The host's texts for refused calls.
Error command_not_found(std::string_view command);
Error invalid_argument(std::string_view command, std::string_view argument, std::string_view why);

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    add_state(typeid(T), std::any(std::move(state)));
    return *this;
  }
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(CommandHandler handler);
  Builder& on_page_load(PageLoadHook hook);

  // Creates the windows and runs the event loop until the application quits:
  // by its keys, by closing its last window, or on SIGTERM or SIGINT. A
  // failing setup hook ends the process with "Failed to setup app: <text>".
  Status run(AppConfig config);

 private:
  void add_state(std::type_index type, std::any state);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lectaro::host
