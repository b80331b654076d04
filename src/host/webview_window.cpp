/*
 * Builds one GTK top-level window around a WebKit view and keeps it running until it closes. The
 * constructor sets up the content manager with its reply-capable handler and guard script, then
 * the view and the window with its options, wires every signal, and only then loads the start
 * page. Messages from the page go through on_message to the sink as JSON text, and the sink's
 * Reply returns to the page as a JSON value or as an error message. Button presses are kept in
 * press_ so that start_dragging can hand a press that is still held to the window manager. A close
 * waits for delivered keys and then destroys the window; the destroy handler nulls window_ and
 * view_, and the public methods check for that.
 */
#include "host/webview_window.h"

#include <cstdio>
#include <memory>

#include "host/assets.h"
#include "host/call_limit.h"
#include "host/dispatch.h"
#include "host/own_content.h"

namespace lectaro::host {

namespace {

// The handler registration, the guard script and the signal detail in connect_signals all use this
// one name, so they must agree for messages to arrive.
constexpr const char* kHandlerName = "lectaro";
// A reloaded page's process that ends sooner than this is not reloaded again.
constexpr auto kQuickEnd = std::chrono::seconds(10);

// Any reason not listed falls through to the plain "ended" text.
const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was ended by the program";
  }
  return "ended";
}

// The draw handler paints the whole window clear with the SOURCE operator, which replaces pixels
// instead of blending over them. It returns FALSE so the view still draws on top. The view's own
// background is made clear too, so only what the page paints is visible.
void make_transparent(GtkWidget* window, WebKitWebView* view) {
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
    gtk_widget_set_visual(window, rgba);
  gtk_widget_set_app_paintable(window, TRUE);
  g_signal_connect(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                     cairo_set_source_rgba(cr, 0, 0, 0, 0);
                     cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                     cairo_paint(cr);
                     return FALSE;
                   }),
                   nullptr);
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
}

// The script is injected into all frames at document start, before any page script can run. The
// manager is given the script, and the local reference is then released.
void guard_calls(WebKitUserContentManager* content) {
  const std::string source = call_guard_script(kHandlerName);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// A minimum-size hint is set only when either minimum is positive. If only one minimum is
// positive, the other axis gets a minimum of zero. The window opens centered.
void apply_geometry(GtkWindow* window, const WindowDef& def) {
  gtk_window_set_default_size(window, def.width, def.height);
  if (def.min_width > 0 || def.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = def.min_width;
    hints.min_height = def.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
}

// The page reads the Command key as metaKey, which WebKit takes from GDK's Meta bit only. On X11
// Super (Command here) arrives on a plain ModN bit of pointer events, so it is added as Meta too.
gboolean super_as_meta(GtkWidget* view, GdkEvent* event, gpointer) {
  // Only button, motion and scroll events have their state rewritten. Every other type, key events
  // included, passes on untouched.
  guint* state = nullptr;
  switch (event->type) {
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
      state = &event->button.state;
      break;
    case GDK_MOTION_NOTIFY:
      state = &event->motion.state;
      break;
    case GDK_SCROLL:
      state = &event->scroll.state;
      break;
    default:
      return FALSE;
  }
  // The virtual-modifier lookup works on a copy, so the event keeps its own ModN bits and only
  // gains Meta.
  auto named = static_cast<GdkModifierType>(*state);
  gdk_keymap_add_virtual_modifiers(gdk_keymap_get_for_display(gtk_widget_get_display(view)),
                                   &named);
  // For example, if the state has the ModN bit that the keymap ties to Super, the copy gains
  // GDK_SUPER_MASK and the event's state gains GDK_META_MASK. Returning FALSE lets WebKit handle
  // the changed event.
  if (named & GDK_SUPER_MASK) *state |= GDK_META_MASK;
  return FALSE;
}

// A failed Reply becomes an error message. A successful value is dumped to JSON text and rebuilt
// as a value in the page's own JS context. If dump throws, its text becomes the error message.
void reply_with(WebKitScriptMessageReply* reply, JSCContext* context, const Reply& result) {
  if (!result) {
    webkit_script_message_reply_return_error_message(reply, result.error().c_str());
    return;
  }
  std::string json;
  try {
    json = result.value().dump();
  } catch (const std::exception& e) {
    webkit_script_message_reply_return_error_message(reply, e.what());
    return;
  }
  JSCValue* value = jsc_value_new_from_json(context, json.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

}  // namespace

WebviewWindow::WebviewWindow(const WindowDef& def, const Identity& identity,
                             WebKitWebContext* context, GtkAccelGroup* accelerators,
                             MessageSink sink, std::function<void()> on_page_loaded,
                             std::function<void()> on_closed)
    : label_(def.label),
      start_uri_(std::string(kOrigin) + def.start_page),
      sink_(std::move(sink)),
      on_page_loaded_(std::move(on_page_loaded)),
      on_closed_(std::move(on_closed)) {
  // The handler uses the default script world, which is the world the guard script runs in.
  content_ = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kHandlerName,
                                                                         nullptr);
  guard_calls(content_);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content_, nullptr));
  keep_to_own_content(view_, start_uri_);
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, def.title.c_str());
  apply_geometry(window, def);
  gtk_window_set_decorated(window, def.decorations);
  if (!def.decorations) border_ = std::make_unique<ResizeBorder>(window);
  if (def.transparent) make_transparent(window_, view_);
  gtk_window_set_keep_above(window, def.always_on_top);
  if (def.all_workspaces) gtk_window_stick(window);
  gtk_window_add_accel_group(window, accelerators);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // keys_ is created only once the view is inside the window. It is reset on destroy and after a
  // quick repeated process end, so users of keys_ check it first.
  keys_ = std::make_unique<KeyDrain>(window_, view_);
  connect_signals();
  menu_ = std::make_unique<AppMenu>(identity, window, view_);
  // connect_menu runs after menu_ exists, because its handler dereferences menu_.
  connect_menu();
  connect_editing_keys();
  connect_page_load();
  // The page loads only after all handlers are connected, so the first commit clears the
  // subscriptions and reaches on_page_loaded_.
  webkit_web_view_load_uri(view_, start_uri_.c_str());
  gtk_widget_show_all(window_);
}

// If the window still exists, the handlers that carry this are disconnected before the destroy.
// That keeps the destroy handler from running on_closed_ during destruction. If destroy already
// ran, window_ is null and only the content manager remains to release.
WebviewWindow::~WebviewWindow() {
  keys_.reset();
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(window_);
  }
  g_signal_handlers_disconnect_by_data(content_, this);
  g_object_unref(content_);
}

void WebviewWindow::connect_signals() {
  g_signal_connect(content_,
                   (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                   G_CALLBACK(on_message), this);
  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     // Both load-changed handlers fire on commit and run in the order they were
                     // connected. So the subscriptions are cleared before on_page_loaded_ runs.
                     if (event == WEBKIT_LOAD_COMMITTED)
                       static_cast<WebviewWindow*>(self)->subscriptions_.clear();
                   }),
                   this);
  g_signal_connect(view_, "event", G_CALLBACK(super_as_meta), nullptr);
  g_signal_connect(view_, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
                     static_cast<WebviewWindow*>(self)->remember_press(e);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view_, "button-release-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton*, gpointer self) -> gboolean {
                     // A release only moves held to released. A press that a drag already took
                     // stays at none.
                     Press& press = static_cast<WebviewWindow*>(self)->press_;
                     if (press.phase == PressPhase::held) press.phase = PressPhase::released;
                     return FALSE;
                   }),
                   this);
  // Every close (its key, the menu, the window manager) asks first.
  g_signal_connect(
      window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
        // Returning TRUE stops GTK from destroying the window itself. The destroy happens later,
        // in close_after_keys's callback.
        guarded("window close", [&] { static_cast<WebviewWindow*>(self)->close_after_keys(); });
        return TRUE;
      }),
      this);
  // The key drain is finished before the pointers are nulled. Nulling window_ and view_ makes
  // is_open, require_open, run_script and shows_own_content treat the window as closed. on_closed_
  // runs last, once that state is set.
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<WebviewWindow*>(data);
                     guarded("window closed", [&] { self->keys_->finish(); });
                     self->keys_.reset();
                     self->window_ = nullptr;
                     self->view_ = nullptr;
                     guarded("window closed", [&] { self->on_closed_(); });
                   }),
                   this);
}

void WebviewWindow::connect_menu() {
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent* trigger,
                                  WebKitHitTestResult* hit, gpointer self) -> gboolean {
                     // Returning TRUE suppresses WebKit's own menu. AppMenu is told whether the
                     // hit point is editable.
                     static_cast<WebviewWindow*>(self)->menu_->popup(
                         trigger, webkit_hit_test_result_context_is_editable(hit));
                     return TRUE;
                   }),
                   this);
}

void WebviewWindow::connect_editing_keys() {
  // After WebKit's own handler, which lets through only the keys the page left unhandled.
  g_signal_connect_after(view_, "key-press-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventKey* key, gpointer self) -> gboolean {
                           // If guarded catches an exception, ran stays false and the key is left
                           // unhandled.
                           bool ran = false;
                           guarded("editing key", [&] {
                             ran = static_cast<WebviewWindow*>(self)->menu_->run_editing_key(key);
                           });
                           return ran;
                         }),
                         this);
}

void WebviewWindow::after_delivered_keys(std::function<void()> done) {
  // Once keys_ is gone, done is handed to dispatch instead of KeyDrain.
  if (!keys_) {
    dispatch(std::move(done));  // closed: no page holds keys any more
    return;
  }
  keys_->after_delivered_keys(std::move(done));
}

// The page keeps what was typed just before the close.
void WebviewWindow::close_after_keys() {
  after_delivered_keys([this] {
    // The window may already be destroyed by the time done runs, so window_ is checked. A second
    // close in the meantime finds it null and does nothing.
    if (window_) gtk_widget_destroy(window_);
  });
}

void WebviewWindow::connect_page_load() {
  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* self = static_cast<WebviewWindow*>(data);
                     if (event == WEBKIT_LOAD_COMMITTED)
                       guarded("page loaded", self->on_page_loaded_);
                   }),
                   this);
}

gboolean WebviewWindow::on_message(WebKitUserContentManager*, JSCValue* message,
                                   WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  // The result starts as an error, so an exception caught by guarded still sends the page an error
  // reply. Every message gets exactly one reply, and TRUE marks it as handled.
  Reply result = Error{"internal error of the window host"};
  guarded("page message", [&] {
    // Turning an oversized message into text would hold up the window's drawing.
    if (!fits_call_limit(message)) {
      result = call_too_large();
      return;
    }
    // jsc_value_to_json returns text that must be g_free'd. If it returns null, the sink receives
    // the text "undefined".
    std::unique_ptr<char, decltype(&g_free)> json(jsc_value_to_json(message, 0), g_free);
    result = self->sink_(*self, json ? json.get() : "undefined");
  });
  reply_with(reply, jsc_value_get_context(message), result);
  return TRUE;
}

void WebviewWindow::remember_press(const GdkEventButton* e) {
  // Each new press overwrites the last one, and the root coordinates are truncated to whole
  // pixels.
  press_.phase = PressPhase::held;
  press_.button = e->button;
  press_.root_x = static_cast<gint>(e->x_root);
  press_.root_y = static_cast<gint>(e->y_root);
  press_.time = e->time;
}

// This asks for the pointer's current button mask instead of relying on events. Buttons 1 to 5 map
// onto consecutive mask bits; for example, button 3 gives GDK_BUTTON1_MASK << 2, which is
// GDK_BUTTON3_MASK. Any other button number counts as not held.
bool WebviewWindow::button_is_held() const {
  GdkWindow* surface = gtk_widget_get_window(window_);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!surface || !pointer || press_.button < 1 || press_.button > 5) return false;
  GdkModifierType mask{};
  gdk_window_get_device_position(surface, pointer, nullptr, nullptr, &mask);
  return mask & (GDK_BUTTON1_MASK << (press_.button - 1));
}

Status WebviewWindow::require_open() const {
  if (!window_) return Error{"window " + label_ + " is closed"};
  return Ok{};
}

bool WebviewWindow::shows_own_content() const {
  if (!view_) return false;
  // Before the first load the view may have no URI, which counts as not our own content.
  const char* uri = webkit_web_view_get_uri(view_);
  return uri && is_own_address(uri);
}

bool WebviewWindow::is_subscribed(std::string_view event) const {
  return subscriptions_.find(event) != subscriptions_.end();
}

void WebviewWindow::run_script(const std::string& script) {
  // The script runs with no callback, so its result and any error are dropped. Once the window is
  // closed, nothing runs.
  if (view_)
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

void WebviewWindow::reload_when_page_ends(std::function<void()> on_ended) {
  on_page_ended_ = std::move(on_ended);
  // Each call replaces on_page_ended_ and connects one more handler.
  g_signal_connect(
      view_, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
        guarded("page process ended",
                [&] { static_cast<WebviewWindow*>(self)->page_process_ended(reason); });
      }),
      this);
}

// The view shows its last frame and runs nothing until a new load: what the
// page started ends first, so that no microphone stays open behind it.
void WebviewWindow::page_process_ended(WebKitWebProcessTerminationReason reason) {
  // on_ended runs before the key drain is finished and before any reload.
  on_page_ended_();
  // The keys the page still held went with its process.
  if (keys_) keys_->finish();
  const auto now = std::chrono::steady_clock::now();
  // Only the reload below sets reloaded_at_, so the first end always reloads. For example, after a
  // reload at t, an end at t+4 s is under kQuickEnd and the page is left. An end at t+15 s reloads
  // again and moves reloaded_at_ forward.
  if (reloaded_at_ && now - *reloaded_at_ < kQuickEnd) {
    keys_.reset();  // no page is left to take keys: a quit need not wait for one
    std::fprintf(stderr,
                 "lectaro host: the page's process %s again within %lld s of loading the page "
                 "again; leaving it\n",
                 termination_text(reason),
                 static_cast<long long>(std::chrono::seconds(kQuickEnd).count()));
    return;
  }
  std::fprintf(stderr, "lectaro host: the page's process %s; loading the page again\n",
               termination_text(reason));
  reloaded_at_ = now;
  webkit_web_view_load_uri(view_, start_uri_.c_str());
}

Status WebviewWindow::set_always_on_top(bool on) {
  if (Status open = require_open(); !open) return open;
  gtk_window_set_keep_above(GTK_WINDOW(window_), on);
  return Ok{};
}

Status WebviewWindow::set_ignore_cursor_events(bool ignore) {
  if (Status open = require_open(); !open) return open;
  // The GDK window exists only once the widget is realized, so an unshown window is refused.
  GdkWindow* surface = gtk_widget_get_window(window_);
  if (!surface) return Error{"window " + label_ + " is not shown yet"};
  if (!ignore) {
    gdk_window_input_shape_combine_region(surface, nullptr, 0, 0);
    return Ok{};
  }
  // An empty input region lets every pointer event pass through to whatever lies below. The null
  // region on the other branch restores the default input shape.
  cairo_region_t* nothing = cairo_region_create();
  gdk_window_input_shape_combine_region(surface, nothing, 0, 0);
  cairo_region_destroy(nothing);
  return Ok{};
}

Status WebviewWindow::set_focus() {
  if (Status open = require_open(); !open) return open;
  gtk_window_present(GTK_WINDOW(window_));
  return Ok{};
}

Status WebviewWindow::start_dragging() {
  if (Status open = require_open(); !open) return open;
  // There are three cases. No press since the last drag is an error. A press that was released, or
  // whose button the server no longer reports as down, is refused with kPressEnded. A press that
  // is still held is handed on.
  if (press_.phase == PressPhase::none) return Error{"no mouse button is down on window " + label_};
  // A quick click is over before the page's call arrives: there is nothing to move.
  if (press_.phase == PressPhase::released || !button_is_held())
    return Error{std::string(kPressEnded)};
  // The window manager takes the release, so the webview never sees it.
  press_.phase = PressPhase::none;
  // The drag starts from the recorded press's button, root position and timestamp.
  gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press_.button), press_.root_x,
                             press_.root_y, press_.time);
  return Ok{};
}

}  // namespace lectaro::host
