#pragma once
// Waits until a webview's page has taken every key the view was given. WebKit
// hands keys to the page one at a time, in order, and gives each key the page
// did not use back to the window. So a key of our own, sent after the others,
// comes back only once the page has handled every key before it.

#include <functional>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace lectaro::host {

// How long a page may take over the keys it still has: a page that is stuck
// must not keep the program from ending.
inline constexpr guint kKeyDrainWaitMs = 10'000;

class KeyDrain {
 public:
  KeyDrain(GtkWidget* window, WebKitWebView* view);
  ~KeyDrain();
  KeyDrain(const KeyDrain&) = delete;
  KeyDrain& operator=(const KeyDrain&) = delete;

  // Calls done on the main loop once the page has taken the keys given to the
  // view so far, or after kKeyDrainWaitMs. Calls made while a wait is under
  // way join it.
  void after_delivered_keys(std::function<void()> done);
  // The view is going: whoever waits goes on now.
  void finish();

 private:
  void send_marker();
  static gboolean on_window_key(GtkWidget*, GdkEventKey* e, gpointer self);
  static gboolean on_idle(gpointer self);
  static gboolean on_deadline(gpointer self);

  GtkWidget* window_;
  WebKitWebView* view_;
  std::vector<std::function<void()>> waiting_;
  guint marker_ = 0;
  guint deadline_ = 0;
};

}  // namespace lectaro::host
