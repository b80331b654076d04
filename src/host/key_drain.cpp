#include "host/key_drain.h"

#include <utility>

#include "host/dispatch.h"

namespace lectaro::host {

namespace {

// A key no keyboard sends: it has no symbol, so the page neither types nor acts on it.
constexpr guint kMarkerKey = GDK_KEY_VoidSymbol;

bool is_marker(const GdkEventKey* e) { return e->send_event && e->keyval == kMarkerKey; }

}  // namespace

KeyDrain::KeyDrain(GtkWidget* window, WebKitWebView* view) : window_(window), view_(view) {
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_window_key), this);
}

KeyDrain::~KeyDrain() {
  if (deadline_) g_source_remove(deadline_);
  if (marker_) g_source_remove(marker_);
  g_signal_handlers_disconnect_by_data(window_, this);
}

void KeyDrain::after_delivered_keys(std::function<void()> done) {
  waiting_.push_back(std::move(done));
  if (waiting_.size() > 1) return;
  deadline_ = g_timeout_add(kKeyDrainWaitMs, on_deadline, this);
  // Keys the X server has sent but the loop has not yet given to the view go
  // first: the round trip brings them in, and the marker waits behind them.
  gdk_display_sync(gtk_widget_get_display(window_));
  marker_ = g_idle_add_full(G_PRIORITY_LOW, on_idle, this, nullptr);
}

void KeyDrain::send_marker() {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(view_));
  if (!surface) {
    finish();
    return;
  }
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(surface));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = kMarkerKey;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(surface));
  if (GdkDevice* keyboard = seat ? gdk_seat_get_keyboard(seat) : nullptr)
    gdk_event_set_device(event, keyboard);
  // Straight to the view, behind the keys it already holds for the page.
  gtk_widget_event(GTK_WIDGET(view_), event);
  gdk_event_free(event);
}

void KeyDrain::finish() {
  if (deadline_) g_source_remove(deadline_);
  if (marker_) g_source_remove(marker_);
  deadline_ = marker_ = 0;
  // On the loop: the callers may close the window whose signal brought the marker back.
  for (auto& done : std::exchange(waiting_, {})) dispatch(std::move(done));
}

gboolean KeyDrain::on_window_key(GtkWidget*, GdkEventKey* e, gpointer self) {
  if (is_marker(e)) guarded("key drain", [&] { static_cast<KeyDrain*>(self)->finish(); });
  // The key goes on to the view as well, which expects the key it forwards back.
  return FALSE;
}

gboolean KeyDrain::on_idle(gpointer self) {
  auto* drain = static_cast<KeyDrain*>(self);
  drain->marker_ = 0;
  guarded("key drain", [&] { drain->send_marker(); });
  return G_SOURCE_REMOVE;
}

gboolean KeyDrain::on_deadline(gpointer self) {
  auto* drain = static_cast<KeyDrain*>(self);
  drain->deadline_ = 0;
  guarded("key drain", [&] { drain->finish(); });
  return G_SOURCE_REMOVE;
}

}  // namespace lectaro::host
