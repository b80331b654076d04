/*
 * Builds the right-click menu of one webview window and keeps it in step with the window and
 * editor each time it opens. The constructor appends the editing items from a fixed table, then
 * About, Full screen, Minimise, Maximise, Close window and Quit, each "activate" handler getting
 * the AppMenu as user data. popup() refreshes what varies (editing items, the check mark, the
 * Maximise/Restore label) before showing the menu at the pointer. The same table drives
 * run_editing_key, which maps a pressed key to an editing command.
 */
#include "host/app_menu.h"

#include "host/dispatch.h"

namespace lectaro::host {

namespace {

struct EditAction {
  const char* label;    // nullptr: a separator
  const char* command;  // a WebKit editing command
  gboolean (*available)(WebKitEditorState*);
  Accelerator keys[2];  // the first one is shown; a key of 0 is none
};

gboolean always(WebKitEditorState*) { return TRUE; }

constexpr auto kCtrl = GDK_CONTROL_MASK;
constexpr auto kCtrlShift = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);

// The entries with a null label become separators in the editing group, so they are hidden along
// with it away from editable fields; the last one parts the editing items from About.
constexpr EditAction kEditActions[] = {
    {"Undo",
     WEBKIT_EDITING_COMMAND_UNDO,
     webkit_editor_state_is_undo_available,
     {{GDK_KEY_z, kCtrl}}},
    {"Redo",
     WEBKIT_EDITING_COMMAND_REDO,
     webkit_editor_state_is_redo_available,
     {{GDK_KEY_z, kCtrlShift}, {GDK_KEY_y, kCtrl}}},
    {nullptr, nullptr, nullptr, {}},
    {"Cut", WEBKIT_EDITING_COMMAND_CUT, webkit_editor_state_is_cut_available, {{GDK_KEY_x, kCtrl}}},
    {"Copy",
     WEBKIT_EDITING_COMMAND_COPY,
     webkit_editor_state_is_copy_available,
     {{GDK_KEY_c, kCtrl}}},
    {"Paste",
     WEBKIT_EDITING_COMMAND_PASTE,
     webkit_editor_state_is_paste_available,
     {{GDK_KEY_v, kCtrl}}},
    {"Select all", WEBKIT_EDITING_COMMAND_SELECT_ALL, always, {{GDK_KEY_a, kCtrl}}},
    {nullptr, nullptr, nullptr, {}},
};

// As GTK matches its accelerators: a letter in either case, Caps Lock and Num Lock left out.
bool is_pressed(Accelerator accelerator, const GdkEventKey* key) {
  // With Ctrl+Shift+Z the keyval is upper-case Z, lowered to GDK_KEY_z, while Shift stays in the
  // modifiers, so Redo matches and Undo does not. The key != 0 test keeps the zeroed second slot
  // of single-key actions from matching.
  const auto modifiers = key->state & gtk_accelerator_get_default_mod_mask();
  return accelerator.key != 0 && modifiers == accelerator.modifiers &&
         gdk_keyval_to_lower(key->keyval) == accelerator.key;
}

// The first matching entry in table order wins; separators have all-zero keys and never match.
const EditAction* action_for(const GdkEventKey* key) {
  for (const EditAction& action : kEditActions)
    for (Accelerator accelerator : action.keys)
      if (is_pressed(accelerator, key)) return &action;
  return nullptr;
}

constexpr char kActionKey[] = "lectaro-edit-action";

// Null for items that carry no table entry, such as separators, which show_editing_items relies on
// to skip them.
const EditAction* action_of(GtkWidget* item) {
  return static_cast<const EditAction*>(g_object_get_data(G_OBJECT(item), kActionKey));
}

void show_accelerator(GtkWidget* item, Accelerator accelerator) {
  gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))), accelerator.key,
                            accelerator.modifiers);
}

// Turns a member function into a GTK "activate" callback; the user data must be the AppMenu, and
// the call runs inside guarded.
template <auto Method>
void call_on_menu(GtkMenuItem*, gpointer menu) {
  guarded("menu item", [&] { (static_cast<AppMenu*>(menu)->*Method)(); });
}

}  // namespace

AppMenu::AppMenu(const Identity& identity, GtkWindow* window, WebKitWebView* view)
    : title_(identity.title),
      version_(identity.version),
      window_(window),
      view_(view),
      menu_(gtk_menu_new()) {
  gtk_menu_attach_to_widget(GTK_MENU(menu_), GTK_WIDGET(view_), nullptr);
  add_editing_items();
  add_item(("About " + title_).c_str(), &call_on_menu<&AppMenu::show_about>);
  add_separator();
  full_screen_ = gtk_check_menu_item_new_with_label("Full screen");
  gtk_menu_shell_append(GTK_MENU_SHELL(menu_), full_screen_);
  // The handler id is kept so show_full_screen_state can block this handler while it sets the
  // check mark.
  full_screen_handler_ = g_signal_connect(
      full_screen_, "activate", G_CALLBACK(&call_on_menu<&AppMenu::toggle_full_screen>), this);
  add_item(
      "Minimise", +[](GtkMenuItem*, gpointer menu) {
        gtk_window_iconify(static_cast<AppMenu*>(menu)->window_);
      });
  add_maximise_item();
  add_separator();
  show_accelerator(add_item(
                       "Close window",
                       +[](GtkMenuItem*, gpointer menu) {
                         gtk_window_close(static_cast<AppMenu*>(menu)->window_);
                       }),
                   kCloseWindowKey);
  // The item does what its key does.
  show_accelerator(add_item(
                       "Quit",
                       +[](GtkMenuItem*, gpointer menu) {
                         gtk_accel_groups_activate(G_OBJECT(static_cast<AppMenu*>(menu)->window_),
                                                   kQuitKey.key, kQuitKey.modifiers);
                       }),
                   kQuitKey);
  gtk_widget_show_all(menu_);
}

void AppMenu::add_editing_items() {
  for (const EditAction& action : kEditActions) {
    if (!action.label) {
      // Separators go into editing_ too, so they hide together with the editing items.
      editing_.push_back(add_separator());
      continue;
    }
    GtkWidget* item = add_item(
        action.label, +[](GtkMenuItem* item, gpointer menu) {
          webkit_web_view_execute_editing_command(static_cast<AppMenu*>(menu)->view_,
                                                  action_of(GTK_WIDGET(item))->command);
        });
    // The const_cast is needed only because g_object_set_data takes a non-const pointer; the entry
    // is only read back through action_of.
    g_object_set_data(G_OBJECT(item), kActionKey, const_cast<EditAction*>(&action));
    show_accelerator(item, action.keys[0]);
    editing_.push_back(item);
  }
}

GtkWidget* AppMenu::add_item(const char* label, void (*activate)(GtkMenuItem*, gpointer)) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  g_signal_connect(item, "activate", G_CALLBACK(activate), this);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
  return item;
}

GtkWidget* AppMenu::add_separator() {
  GtkWidget* separator = gtk_separator_menu_item_new();
  gtk_menu_shell_append(GTK_MENU_SHELL(menu_), separator);
  return separator;
}

void AppMenu::popup(GdkEvent* trigger, bool over_editable) {
  // Everything is read again on each popup, because the window can be maximised, restored or made
  // full screen by other means while the menu is closed.
  show_editing_items(over_editable);
  show_full_screen_state();
  gtk_menu_item_set_label(GTK_MENU_ITEM(maximise_), is_maximised() ? "Restore" : "Maximise");
  gtk_menu_popup_at_pointer(GTK_MENU(menu_), trigger);
}

void AppMenu::show_editing_items(bool show) {
  WebKitEditorState* state = webkit_web_view_get_editor_state(view_);
  for (GtkWidget* widget : editing_) {
    gtk_widget_set_visible(widget, show);
    // Separators carry no action and keep their sensitivity. An item is greyed out when WebKit
    // gives no editor state or reports the action unavailable, such as Undo with no history.
    if (const EditAction* action = action_of(widget))
      gtk_widget_set_sensitive(widget, state && action->available(state));
  }
}

void AppMenu::show_full_screen_state() {
  // Setting a check item activates it: that must not toggle the window.
  g_signal_handler_block(full_screen_, full_screen_handler_);
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(full_screen_), is_full_screen());
  g_signal_handler_unblock(full_screen_, full_screen_handler_);
}

bool AppMenu::is_full_screen() const {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
  return surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN);
}

void AppMenu::toggle_full_screen() {
  if (is_full_screen())
    gtk_window_unfullscreen(window_);
  else
    gtk_window_fullscreen(window_);
}

bool AppMenu::run_editing_key(const GdkEventKey* key) {
  const EditAction* action = action_for(key);
  if (!action) return false;
  // WebKit offers Paste exactly where the selection is editable: the editor has the focus.
  WebKitEditorState* state = webkit_web_view_get_editor_state(view_);
  // Without an editable focus the method returns false, leaving the key to whatever handles it
  // next.
  if (!state || !webkit_editor_state_is_paste_available(state)) return false;
  webkit_web_view_execute_editing_command(view_, action->command);
  return true;
}

void AppMenu::add_maximise_item() {
  maximise_ = add_item("Maximise", &call_on_menu<&AppMenu::toggle_maximised>);
}

bool AppMenu::is_maximised() const {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
  return surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_MAXIMIZED);
}

void AppMenu::toggle_maximised() {
  if (is_maximised())
    gtk_window_unmaximize(window_);
  else
    gtk_window_maximize(window_);
}

void AppMenu::show_about() {
  // Only one About dialog exists at a time: a second request brings the open one forward.
  if (about_) {
    gtk_window_present(GTK_WINDOW(about_));
    return;
  }
  about_ = gtk_about_dialog_new();
  GtkAboutDialog* about = GTK_ABOUT_DIALOG(about_);
  gtk_about_dialog_set_program_name(about, title_.c_str());
  gtk_about_dialog_set_version(about, version_.c_str());
  GtkWindow* dialog = GTK_WINDOW(about_);
  gtk_window_set_transient_for(dialog, window_);
  gtk_window_set_destroy_with_parent(dialog, TRUE);
  // The main window floats above every other: its dialog must not open beneath it.
  gtk_window_set_keep_above(dialog, TRUE);
  // Any response, closing included, destroys the dialog; the destroy handler then clears about_,
  // so the next request builds a fresh one.
  g_signal_connect(about_, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  g_signal_connect(about_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer menu) {
                     static_cast<AppMenu*>(menu)->about_ = nullptr;
                   }),
                   this);
  gtk_window_present(dialog);
}

}  // namespace lectaro::host
