#pragma once
// The application's menu, shown on a right click in place of the webview's
// own, whose Back, Forward, Stop and Reload would replace the page under a
// run it started. Over an editable field it leads with the editing items.

#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/config.h"

namespace lectaro::host {

struct Accelerator {
  guint key;
  GdkModifierType modifiers;
};
inline constexpr Accelerator kCloseWindowKey{GDK_KEY_w, GDK_CONTROL_MASK};
inline constexpr Accelerator kQuitKey{GDK_KEY_q, GDK_CONTROL_MASK};

class AppMenu {
 public:
  // The menu belongs to the view and goes with it.
  AppMenu(const Identity& identity, GtkWindow* window, WebKitWebView* view);
  AppMenu(const AppMenu&) = delete;
  AppMenu& operator=(const AppMenu&) = delete;

  void popup(GdkEvent* trigger, bool over_editable);
  // Runs the editing item whose key was pressed, where the focus is in an editable field.
  // The page sees the key first: give it only what the page and WebKit left unhandled.
  bool run_editing_key(const GdkEventKey* key);

 private:
  void add_editing_items();
  GtkWidget* add_item(const char* label, void (*activate)(GtkMenuItem*, gpointer));
  GtkWidget* add_separator();
  void show_editing_items(bool show);
  void show_full_screen_state();
  bool is_full_screen() const;
  void toggle_full_screen();
  void add_maximise_item();
  bool is_maximised() const;
  void toggle_maximised();
  void show_about();

  std::string title_;
  std::string version_;
  GtkWindow* window_;
  WebKitWebView* view_;
  GtkWidget* menu_;
  // Shown over an editable field only: the editing items and their separators.
  std::vector<GtkWidget*> editing_;
  GtkWidget* full_screen_ = nullptr;
  gulong full_screen_handler_ = 0;
  GtkWidget* maximise_ = nullptr;  // "Maximise", or "Restore" while the window is maximised
  GtkWidget* about_ = nullptr;
};

}  // namespace lectaro::host
