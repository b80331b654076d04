#pragma once
// Start-up hook and the global shortcut that toggles click-through: with
// mouse events passing through the window, the shortcut is the way back.

#include "host/app.h"
#include "shell/app_state.h"

namespace lectaro {

// Super+Shift+P, the Linux form of Command+Shift+P.
const host::Shortcut& toggle_shortcut();

// Keeps window "main" on top and registers the shortcut, whose handler
// toggles state's click-through. An error here ends the process (main
// reports it).
Status on_setup(host::App& app, AppState& state);

// Each press flips click-through on window "main" and tells the pages.
void on_toggle_shortcut(host::App& app, AppState& state, const host::Shortcut& shortcut,
                        host::ShortcutState key_state);

// Tells the pages, with "ui:shortcut", whether the shortcut is held: null
// while it is, else why not.
void on_shortcut_hold(host::App& app, const host::Shortcut& shortcut, const Status& held);

// Ok while the shortcut is held, else why not.
Status toggle_shortcut_held(host::App& app);

}  // namespace lectaro
