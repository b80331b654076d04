/*
 * Runs the GTK application. Builder collects the hooks, and run() opens the display, builds an
 * AppImpl from the configuration and runs the main loop until every window has closed, a quit is
 * requested or the setup hook fails. AppImpl owns the web context, the accelerator group, the
 * windows, the shortcut facility and the event hub. Each window passes page messages to answer(),
 * which sends "host:" commands to the built-in facilities after a grant check and everything else
 * to the command handler. Quitting waits until each open window has delivered its pending keys.
 */
#include "host/builder.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/app_menu.h"
#include "host/assets.h"
#include "host/call.h"
#include "host/dispatch.h"
#include "host/facilities.h"
#include "host/own_content.h"
#include "host/page_data.h"
#include "host/page_events.h"
#include "host/webview_window.h"
#include "host/x11_shortcuts.h"

namespace lectaro::host {

namespace {

constexpr std::string_view kHostPrefix = "host:";

void set_default_icon(const Icon& icon) {
  // An icon whose byte count is not width × height × 4 is skipped silently; a 32×32 icon needs
  // exactly 4096 bytes.
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4)
    return;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  // The row stride is width × 4 because the rows are packed with no padding; the pixbuf holds its
  // own reference to the bytes.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                icon.height, icon.width * 4);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
  g_bytes_unref(bytes);
}

gboolean close_accelerator(GtkAccelGroup*, GObject* window, guint, GdkModifierType, gpointer) {
  gtk_window_close(GTK_WINDOW(window));
  return TRUE;
}

// One group serves every window: the quit closure carries the AppImpl, and the close closure acts
// on whichever window the group fired in.
GtkAccelGroup* make_accelerators(GCallback quit, gpointer app) {
  GtkAccelGroup* group = gtk_accel_group_new();
  gtk_accel_group_connect(group, kQuitKey.key, kQuitKey.modifiers, GtkAccelFlags(0),
                          g_cclosure_new(quit, app, nullptr));
  gtk_accel_group_connect(group, kCloseWindowKey.key, kCloseWindowKey.modifiers, GtkAccelFlags(0),
                          g_cclosure_new(G_CALLBACK(close_accelerator), nullptr, nullptr));
  return group;
}

}  // namespace

class AppImpl final : public App {
 public:
  AppImpl(CommandHandler handler, PageLoadHook page_loaded, PageEndedHook page_ended)
      : handler_(std::move(handler)),
        page_loaded_(std::move(page_loaded)),
        page_ended_(std::move(page_ended)),
        events_(std::make_shared<PageEvents>(
            [this](const std::string& event, const std::string& script) {
              for (auto& w : windows_)
                if (w->is_subscribed(event)) w->run_script(script);
            })) {}

  ~AppImpl() override {
    // Senders held elsewhere, by a listening run say, must not reach the windows.
    events_->close();
    shortcuts_.reset();
    windows_.clear();
    if (web_context_) g_object_unref(web_context_);
    if (accelerators_) g_object_unref(accelerators_);
  }

  void open(AppConfig config) {
    // config_ is a member, so the lookup address handed to serve_assets stays valid as long as the
    // app.
    config_ = std::move(config);
    set_default_icon(config_.icon);
    web_context_ = make_web_context(data_folders(config_.identity.name));
    serve_assets(web_context_, &config_.assets);
    accelerators_ = make_accelerators(G_CALLBACK(quit_accelerator), this);
    for (const WindowDef& def : config_.windows)
      windows_.push_back(std::make_unique<WebviewWindow>(
          def, config_.identity, web_context_, accelerators_,
          [this](WebviewWindow& caller, std::string_view message) {
            return answer(caller, message);
          },
          [this] { page_loaded(); }, [this] { quit_when_all_closed(); }));
    for (auto& w : windows_) w->reload_when_page_ends([this] { page_ended(); });
  }

  // Where the page's data cannot be kept, the page keeps it in memory for this run (and
  // learns why from host:storage.check), and nothing is written to a wrong place.
  WebKitWebContext* make_web_context(const DataFolders& folders) {
    facts_.page_data_kept = prepare_data_folders(folders, g_get_home_dir());
    facts_.data_folder = folders.data;
    if (!facts_.page_data_kept) {
      std::fprintf(stderr, "the page's data cannot be kept: %s\n",
                   facts_.page_data_kept.error().c_str());
      return webkit_web_context_new_ephemeral();
    }
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", folders.data.c_str(),
                                        "base-cache-directory", folders.cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    return context;
  }

  Window* window(std::string_view label) override {
    for (auto& w : windows_)
      if (w->label() == label && w->is_open()) return w.get();
    return nullptr;
  }

  std::shared_ptr<EventSender> event_sender() override { return events_; }

  Status add_global_shortcuts(ShortcutHandler handler, ShortcutHoldHandler on_hold) override {
    if (shortcuts_) return Error{"global shortcuts are already installed"};
    auto created = X11Shortcuts::create(
        [this, handler = std::move(handler)](const Shortcut& s, ShortcutState state) {
          handler(*this, s, state);
        },
        [this, on_hold = std::move(on_hold)](const Shortcut& s, const Status& held) {
          on_hold(*this, s, held);
        });
    if (!created) return created.failure();
    shortcuts_ = std::move(created).value();
    return Ok{};
  }

  GlobalShortcuts* global_shortcuts() override { return shortcuts_.get(); }

  // Every way of quitting comes here. The pages first take the keys they were
  // given, so that nothing typed just before is lost; then the loop ends.
  void quit() {
    // A second request while a quit is pending, such as another signal or Ctrl+Q, is ignored.
    if (quitting_) return;
    quitting_ = true;
    // The callbacks share the count, so the last window to deliver its keys ends the loop: with
    // two open windows the first callback leaves 1 and the second 0.
    auto open = std::make_shared<size_t>(0);
    for (auto& w : windows_)
      if (w->is_open()) ++*open;
    if (*open == 0) {
      gtk_main_quit();
      return;
    }
    for (auto& w : windows_)
      if (w->is_open())
        w->after_delivered_keys([open] {
          if (--*open == 0) gtk_main_quit();
        });
  }

  static gboolean quit_on_signal(gpointer app) {
    guarded("quit", [&] { static_cast<AppImpl*>(app)->quit(); });
    // G_SOURCE_CONTINUE keeps the signal source installed; run() removes the sources after the
    // loop.
    return G_SOURCE_CONTINUE;
  }

 private:
  static gboolean quit_accelerator(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer app) {
    guarded("quit", [&] { static_cast<AppImpl*>(app)->quit(); });
    return TRUE;
  }

  // A malformed call fails first, then content that is not our own is refused for every command,
  // and a grant is checked only for host commands: "host:storage.check" looks up the facility
  // "storage.check".
  Reply answer(WebviewWindow& caller, std::string_view message) {
    Result<Call> call = parse_call(message);
    if (!call) return call.failure();
    const std::string& cmd = call.value().cmd;
    if (Status own = require_own_content(caller, cmd); !own) return own.failure();
    if (!cmd.starts_with(kHostPrefix)) {
      // With no handler, every application command is answered as not found.
      if (!handler_) return command_not_found(cmd);
      return handler_(*this, caller, cmd, call.value().args);
    }
    std::string_view facility = std::string_view(cmd).substr(kHostPrefix.size());
    const Facility* f = find_facility(facility);
    if (!f) return command_not_found(cmd);
    if (Status allowed = check_grant(config_.grants, caller, facility); !allowed)
      return allowed.failure();
    return f->run(caller, call.value().args, facts_);
  }

  void page_loaded() {
    if (page_loaded_) page_loaded_(*this);
  }

  void page_ended() {
    if (page_ended_) page_ended_(*this);
  }

  void quit_when_all_closed() {
    for (auto& w : windows_)
      if (w->is_open()) return;
    gtk_main_quit();
  }

  CommandHandler handler_;
  PageLoadHook page_loaded_;
  PageEndedHook page_ended_;
  AppConfig config_;
  HostFacts facts_;
  WebKitWebContext* web_context_ = nullptr;
  GtkAccelGroup* accelerators_ = nullptr;
  std::vector<std::unique_ptr<WebviewWindow>> windows_;
  std::unique_ptr<X11Shortcuts> shortcuts_;
  std::shared_ptr<PageEvents> events_;
  bool quitting_ = false;
};

struct Builder::Impl {
  SetupHook setup;
  CommandHandler handler;
  PageLoadHook page_loaded;
  PageEndedHook page_ended;
};

Builder::Builder() : impl_(std::make_unique<Impl>()) {}
Builder::~Builder() = default;

Builder& Builder::setup(SetupHook hook) {
  impl_->setup = std::move(hook);
  return *this;
}

Builder& Builder::on_command(CommandHandler handler) {
  impl_->handler = std::move(handler);
  return *this;
}

Builder& Builder::on_page_load(PageLoadHook hook) {
  impl_->page_loaded = std::move(hook);
  return *this;
}

Builder& Builder::on_page_ended(PageEndedHook hook) {
  impl_->page_ended = std::move(hook);
  return *this;
}

Result<Ok, RunError> Builder::run(AppConfig config) {
  // Fails when GTK cannot open a display, before any window or web context exists.
  if (!gtk_init_check(nullptr, nullptr)) return RunError{"cannot open a display for the window"};
  AppImpl app(std::move(impl_->handler), std::move(impl_->page_loaded),
              std::move(impl_->page_ended));
  app.open(std::move(config));

  std::optional<std::string> setup_error;
  // The setup hook is handed to dispatch, not called here. If it fails or throws, its text is kept
  // and the loop is stopped, so run() returns a RunError once gtk_main ends.
  dispatch([&] {
    if (!impl_->setup) return;
    // The status starts as an error, so a hook that throws and never assigns it still counts as
    // failed.
    Status status = Error{"the setup hook threw"};
    guarded("setup hook", [&] { status = impl_->setup(app); });
    if (!status) {
      setup_error = status.error();
      gtk_main_quit();
    }
  });
  // Ending on a signal goes the way of a quit, so that the page keeps what it
  // was given and the program can end what runs beside the loop before it exits.
  std::vector<guint> on_signals;
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    on_signals.push_back(g_unix_signal_add(signal, &AppImpl::quit_on_signal, &app));
  gtk_main();
  for (guint source : on_signals) g_source_remove(source);
  if (setup_error) return RunError{"Failed to setup app: " + *setup_error, true};
  return Ok{};
}

}  // namespace lectaro::host
