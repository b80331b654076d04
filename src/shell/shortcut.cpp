#include "shell/shortcut.h"

#include "context/context.h"
#include "shell/app_state.h"

namespace lectaro {

const host::Shortcut& toggle_shortcut() {
  static const host::Shortcut shortcut{host::kSuper | host::kShift, "KeyP"};
  return shortcut;
}

Status on_setup(host::App& app) {
  if (host::Window* main = app.window(context::kMainWindow)) {
    // The window definition asks for this already; a refusal is harmless.
    (void)main->set_always_on_top(true);
  }
  if (auto added = app.add_global_shortcuts(on_toggle_shortcut); !added) return added;
  return app.global_shortcuts()->register_shortcut(toggle_shortcut());
}

void on_toggle_shortcut(host::App& app, const host::Shortcut& shortcut, host::ShortcutState state) {
  if (state != host::ShortcutState::Pressed) return;
  if (shortcut.modifiers != toggle_shortcut().modifiers || shortcut.code != toggle_shortcut().code) {
    return;
  }
  auto& click_through = app.state<AppState>().click_through;
  const bool enabled = !click_through.load(std::memory_order_relaxed);
  click_through.store(enabled, std::memory_order_relaxed);

  // The setting is recorded and announced whatever the window answers.
  if (host::Window* main = app.window(context::kMainWindow)) {
    (void)main->set_ignore_cursor_events(enabled);
    if (!enabled) (void)main->set_focus();
  }
  (void)app.emit("ui:click-through", enabled ? "true" : "false");
}

}  // namespace lectaro
