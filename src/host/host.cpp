/*
 * Runs the window host: AppImpl owns the web context, the accelerator group, the windows and the
 * shortcuts, and answers each page call. open builds a website data manager on per-user data and
 * cache folders, serves the embedded assets and creates one WebviewWindow per definition, giving
 * it answer for calls and quit_when_all_closed for closes. answer parses a call, requires own
 * content, then sends plain commands to the application handler and host: commands, after a grant
 * check, to the facility table. Builder::run starts GTK, queues the setup hook and blocks in
 * gtk_main.
 */
#include "host/host.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/assets.h"
#include "host/dispatch.h"
#include "host/facilities.h"
#include "host/own_content.h"
#include "host/webview_window.h"
#include "host/x11_shortcuts.h"

namespace lectaro::host {

namespace {

constexpr std::string_view kHostPrefix = "host:";

struct Call {
  std::string cmd;
  nlohmann::json args;
};

Result<Call> parse_call(std::string_view message_json) {
  nlohmann::json message = nlohmann::json::parse(message_json, nullptr, false);
  if (!message.is_object()) return Error{"malformed call: the message must be an object"};
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string())
    return Error{"malformed call: `cmd` must be a string"};
  auto args = message.find("args");
  if (args == message.end() || !args->is_object())
    return Error{"malformed call: `args` must be an object"};
  return Call{cmd->get<std::string>(), std::move(*args)};
}

// Kept between runs so that the page's local storage survives.
std::string data_folder(const Identity& identity) {
  return std::string(g_get_user_data_dir()) + "/" + identity.name;
}

std::string cache_folder(const Identity& identity) {
  return std::string(g_get_user_cache_dir()) + "/" + identity.name;
}

void set_default_icon(const Icon& icon) {
  // Skips an icon whose size is not positive or whose byte count differs from width * height * 4;
  // a 2x2 icon needs 16 bytes.
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4)
    return;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  // RGBA with alpha, 8 bits per channel, rows of width * 4 bytes.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                icon.height, icon.width * 4);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
  g_bytes_unref(bytes);
}

gboolean quit_accelerator(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer) {
  // Ctrl+Q ends the main loop for the whole application, not one window.
  gtk_main_quit();
  return TRUE;
}

gboolean close_accelerator(GtkAccelGroup*, GObject* window, guint, GdkModifierType, gpointer) {
  // Ctrl+W closes only the window that received the keys; the last close then quits through
  // quit_when_all_closed.
  gtk_window_close(GTK_WINDOW(window));
  return TRUE;
}

GtkAccelGroup* make_accelerators() {
  GtkAccelGroup* group = gtk_accel_group_new();
  gtk_accel_group_connect(group, GDK_KEY_q, GDK_CONTROL_MASK, GtkAccelFlags(0),
                          g_cclosure_new(G_CALLBACK(quit_accelerator), nullptr, nullptr));
  gtk_accel_group_connect(group, GDK_KEY_w, GDK_CONTROL_MASK, GtkAccelFlags(0),
                          g_cclosure_new(G_CALLBACK(close_accelerator), nullptr, nullptr));
  return group;
}

}  // namespace

class AppImpl final : public App {
 public:
  AppImpl(std::map<std::type_index, std::any> states, CommandHandler handler)
      : states_(std::move(states)), handler_(std::move(handler)) {}

  ~AppImpl() override {
    // Shortcuts and windows go before the context and accelerator group they were built on.
    shortcuts_.reset();
    windows_.clear();
    if (context_) g_object_unref(context_);
    if (accelerators_) g_object_unref(accelerators_);
  }

  void open(AppConfig config) {
    config_ = std::move(config);
    set_default_icon(config_.icon);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_folder(config_.identity).c_str(), "base-cache-directory",
        cache_folder(config_.identity).c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // Receives a pointer into config_, which lives as long as this object.
    serve_assets(context_, &config_.assets);
    accelerators_ = make_accelerators();
    for (const WindowDef& def : config_.windows)
      windows_.push_back(std::make_unique<WebviewWindow>(
          def, context_, accelerators_,
          [this](WebviewWindow& caller, std::string_view message) { return answer(caller, message); },
          [this] { quit_when_all_closed(); }));
  }

  Window* window(std::string_view label) override {
    for (auto& w : windows_)
      if (w->label() == label && w->is_open()) return w.get();
    return nullptr;
  }

  Status emit(std::string_view event, std::string payload_json) override {
    // Parsed without exceptions: text that is not JSON gives a discarded value and an error reply.
    nlohmann::json payload = nlohmann::json::parse(payload_json, nullptr, false);
    if (payload.is_discarded()) return Error{"event " + std::string(event) + ": payload is not JSON"};
    std::string script;
    try {
      // Both are JSON literals, so nothing of the payload runs as code.
      script = "window.__lectaroEvent(" + nlohmann::json(event).dump() + ", " + payload.dump() + ")";
    } catch (const nlohmann::json::exception& e) {
      return Error{"event " + std::string(event) + ": " + e.what()};
    }
    // The windows are read when the task runs on the main thread, not now, so a window subscribed
    // by then receives the script.
    dispatch([this, name = std::string(event), script = std::move(script)] {
      for (auto& w : windows_)
        if (w->is_subscribed(name)) w->run_script(script);
    });
    return Ok{};
  }

  Status add_global_shortcuts(ShortcutHandler handler) override {
    // Only one installation per application; a second call fails.
    if (shortcuts_) return Error{"global shortcuts are already installed"};
    auto created = X11Shortcuts::create(
        [this, handler = std::move(handler)](const Shortcut& s, ShortcutState state) {
          handler(*this, s, state);
        });
    if (!created) return Error{created.error()};
    shortcuts_ = std::move(created).value();
    return Ok{};
  }

  GlobalShortcuts* global_shortcuts() override { return shortcuts_.get(); }

 protected:
  std::any& state_by_type(std::type_index type) override { return states_.at(type); }

 private:
  Reply answer(WebviewWindow& caller, std::string_view message) {
    Result<Call> call = parse_call(message);
    if (!call) return Error{call.error()};
    const std::string& cmd = call.value().cmd;
    // Checked before any dispatch, so a page that is not own content reaches neither the handler
    // nor the facilities.
    if (Status own = require_own_content(caller, cmd); !own) return Error{own.error()};
    if (!cmd.starts_with(kHostPrefix)) {
      // Without an application handler every plain command is "not found".
      if (!handler_) return command_not_found(cmd);
      return handler_(*this, caller, cmd, call.value().args);
    }
    // "host:window.set_focus" becomes "window.set_focus", the form that find_facility and the
    // grants use.
    std::string_view facility = std::string_view(cmd).substr(kHostPrefix.size());
    const Facility* f = find_facility(facility);
    // An unknown host: command is refused before grants are looked at, so it is "not found", never
    // "not allowed".
    if (!f) return command_not_found(cmd);
    if (Status allowed = check_grant(config_.grants, caller, facility); !allowed) return Error{allowed.error()};
    return f->run(caller, call.value().args);
  }

  void quit_when_all_closed() {
    // Any window still open keeps the loop running; only the last close quits.
    for (auto& w : windows_)
      if (w->is_open()) return;
    gtk_main_quit();
  }

  std::map<std::type_index, std::any> states_;
  CommandHandler handler_;
  AppConfig config_;
  WebKitWebContext* context_ = nullptr;
  GtkAccelGroup* accelerators_ = nullptr;
  std::vector<std::unique_ptr<WebviewWindow>> windows_;
  std::unique_ptr<X11Shortcuts> shortcuts_;
};

struct Builder::Impl {
  std::map<std::type_index, std::any> states;
  SetupHook setup;
  CommandHandler handler;
};

Builder::Builder() : impl_(std::make_unique<Impl>()) {}
Builder::~Builder() = default;

void Builder::add_state(std::type_index type, std::any state) {
  // One state per type: managing the same type again replaces the earlier state.
  impl_->states.insert_or_assign(type, std::move(state));
}

Builder& Builder::setup(SetupHook hook) {
  impl_->setup = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  impl_->handler = std::move(handler);
  return *this;
}

Status Builder::run(AppConfig config) {
  // gtk_init_check fails without ending the process when no display can be opened.
  if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open a display for the window"};
  // The builder's states and handler are moved out of it, so a later run has none of them.
  AppImpl app(std::move(impl_->states), std::move(impl_->handler));
  app.open(std::move(config));

  std::optional<std::string> setup_error;
  // The hook runs on the loop's first idle turn, after the windows exist and gtk_main has started,
  // so its gtk_main_quit ends that loop.
  dispatch([&] {
    if (!impl_->setup) return;
    // Starts as a failure, so a hook that throws, caught by guarded, still ends the application
    // with this text.
    Status status = Error{"the setup hook threw"};
    guarded("setup hook", [&] { status = impl_->setup(app); });
    if (!status) {
      setup_error = status.error();
      gtk_main_quit();
    }
  });
  gtk_main();
  // A failed setup ends the process with EXIT_FAILURE instead of returning an error.
  if (setup_error) {
    std::fprintf(stderr, "Failed to setup app: %s\n", setup_error->c_str());
    std::exit(EXIT_FAILURE);
  }
  return Ok{};
}

}  // namespace lectaro::host
