#pragma once
// One top-level window holding one webview that shows our own content.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/app_menu.h"
#include "host/config.h"
#include "host/key_drain.h"
#include "host/reply.h"
#include "host/resize_border.h"
#include "host/window.h"

namespace lectaro::host {

class WebviewWindow final : public Window {
 public:
  // Answers one message the page posted, given as JSON text.
  using MessageSink = std::function<Reply(WebviewWindow&, std::string_view message_json)>;

  WebviewWindow(const WindowDef& def, const Identity& identity, WebKitWebContext* context,
                GtkAccelGroup* accelerators, MessageSink sink, std::function<void()> on_page_loaded,
                std::function<void()> on_closed);
  ~WebviewWindow() override;
  WebviewWindow(const WebviewWindow&) = delete;
  WebviewWindow& operator=(const WebviewWindow&) = delete;

  const std::string& label() const override { return label_; }
  Status set_always_on_top(bool on) override;
  Status set_ignore_cursor_events(bool ignore) override;
  Status set_focus() override;
  Status start_dragging() override;

  bool is_open() const { return window_ != nullptr; }
  // True while the view shows a page of the lectaro: scheme.
  bool shows_own_content() const;
  // Subscriptions belong to the page: a new page starts with none.
  void subscribe(std::string event) { subscriptions_.insert(std::move(event)); }
  bool is_subscribed(std::string_view event) const;
  void run_script(const std::string& script);
  // When the page's process ends, for any reason, calls on_ended and then
  // loads the start page again, unless the process that ended was started by
  // such a reload moments before: a page that ends at once would loop.
  void reload_when_page_ends(std::function<void()> on_ended);
  // Calls done once the page has taken the keys already given to it (bounded
  // by kKeyDrainWaitMs). Closing the window waits for it too.
  void after_delivered_keys(std::function<void()> done);

 private:
  // The last press on the view: held until its release arrives or a drag takes it.
  enum class PressPhase { none, held, released };
  struct Press {
    PressPhase phase = PressPhase::none;
    guint button = 0;
    gint root_x = 0, root_y = 0;
    guint32 time = 0;
  };

  Status require_open() const;
  void connect_signals();
  void connect_menu();
  void connect_editing_keys();
  void connect_page_load();
  void close_after_keys();
  void remember_press(const GdkEventButton* e);
  bool button_is_held() const;
  void page_process_ended(WebKitWebProcessTerminationReason reason);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);

  std::string label_;
  std::string start_uri_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  MessageSink sink_;
  std::function<void()> on_page_loaded_;
  std::function<void()> on_closed_;
  std::unique_ptr<AppMenu> menu_;
  std::unique_ptr<ResizeBorder> border_;
  std::unique_ptr<KeyDrain> keys_;
  std::set<std::string, std::less<>> subscriptions_;
  Press press_;
  std::function<void()> on_page_ended_;
  std::optional<std::chrono::steady_clock::time_point> reloaded_at_;
};

}  // namespace lectaro::host
