/*
 * Keeps the main window on top, installs the host's shortcut service with a press handler and a
 * hold handler, and registers Super+Shift+P. A press flips state.click_through and the window's
 * cursor handling, then tells the pages with "ui:click-through". Hold changes reach the pages as
 * "ui:shortcut". set_click_through uses toggle_shortcut_held to check the grab before it lets
 * clicks pass through.
 */
#include "shell/shortcut.h"

#include "context/context.h"
#include "shell/app_state.h"

namespace lectaro {

const host::Shortcut& toggle_shortcut() {
  // A function-local static: built once, and the same object is returned on every call.
  static const host::Shortcut shortcut{host::kSuper | host::kShift, "KeyP"};
  return shortcut;
}

Status on_setup(host::App& app, AppState& state) {
  if (host::Window* main = app.window(context::kMainWindow)) {
    // The window definition asks for this already; a refusal is harmless.
    (void)main->set_always_on_top(true);
  }
  auto toggle = [&state](host::App& running, const host::Shortcut& shortcut,
                         host::ShortcutState key_state) {
    on_toggle_shortcut(running, state, shortcut, key_state);
  };
  // Registering needs the service that add_global_shortcuts installs; that call's error becomes
  // on_setup's.
  if (auto added = app.add_global_shortcuts(toggle, on_shortcut_hold); !added) return added;
  return app.global_shortcuts()->register_shortcut(toggle_shortcut());
}

namespace {

// The fields are compared one by one, so any other shortcut falls through both handlers.
bool is_toggle(const host::Shortcut& shortcut) {
  return shortcut.modifiers == toggle_shortcut().modifiers &&
         shortcut.code == toggle_shortcut().code;
}

}  // namespace

void on_toggle_shortcut(host::App& app, AppState& state, const host::Shortcut& shortcut,
                        host::ShortcutState key_state) {
  // Releases are ignored, so one press, hold and release flips the setting once.
  if (key_state != host::ShortcutState::Pressed) return;
  if (!is_toggle(shortcut)) return;
  auto& click_through = state.click_through;
  // For example, false becomes true and clicks then pass through the window.
  const bool enabled = !click_through.load(std::memory_order_relaxed);
  click_through.store(enabled, std::memory_order_relaxed);

  // The setting is recorded and announced whatever the window answers.
  if (host::Window* main = app.window(context::kMainWindow)) {
    (void)main->set_ignore_cursor_events(enabled);
    // Turning click-through off also asks for focus for the window.
    if (!enabled) (void)main->set_focus();
  }
  (void)app.event_sender()->emit("ui:click-through", enabled);
}

void on_shortcut_hold(host::App& app, const host::Shortcut& shortcut, const Status& held) {
  if (!is_toggle(shortcut)) return;
  (void)app.event_sender()->emit(
      "ui:shortcut", held ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(held.error()));
}

Status toggle_shortcut_held(host::App& app) {
  host::GlobalShortcuts* shortcuts = app.global_shortcuts();
  // With no service, nothing can be held, so this is an error rather than Ok.
  if (!shortcuts) return Error{"global shortcuts are not installed"};
  return shortcuts->held(toggle_shortcut());
}

}  // namespace lectaro
