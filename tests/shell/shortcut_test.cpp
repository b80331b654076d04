/*
 * Tests the shell's global shortcut against FakeApp and FakeWindow. A press of the toggle flips
 * AppState's click_through, asks the main window to ignore or accept cursor events (focusing it
 * when turning off), and emits "ui:click-through" with the new value. Each check builds a fresh
 * FakeApp, so recorded window calls and emitted events start empty. on_setup is checked for
 * putting the main window on top, installing both handlers, registering the shortcut and returning
 * why adding or registering failed; on_shortcut_hold is checked for reporting a lost or regained
 * hold as "ui:shortcut".
 */
#include "shell/shortcut.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_host.h"
#include "shell/commands.h"

namespace lectaro {
namespace {

using host::ShortcutState;
using testing::FakeApp;
using testing::FakeWindow;
using Calls = std::vector<std::string>;
using Events = std::vector<FakeApp::Event>;

// The exact combination the toggle answers to; the cases below change one part of it at a time to
// show that any difference is ignored.
const host::Shortcut kSuperShiftP{host::kSuper | host::kShift, "KeyP"};

TEST(ToggleShortcut, IsSuperShiftP) {
  EXPECT_EQ(toggle_shortcut().modifiers, unsigned{host::kSuper | host::kShift});
  EXPECT_EQ(toggle_shortcut().code, "KeyP");
}

// Each case gives click_through before and after one call, with the window calls and page events
// expected; "key named by its letter" shows the code must match "KeyP" exactly, not "p".
TEST(ToggleShortcut, OnlyAPressOfExactlySuperShiftPToggles) {
  struct Case {
    const char* name;
    host::Shortcut shortcut;
    ShortcutState state;
    bool window_present;
    bool before;
    bool after;
    Calls calls;
    Events events;
  };
  const Events on = {{"ui:click-through", "true"}};
  const Events off = {{"ui:click-through", "false"}};
  const std::vector<Case> cases = {
      {"press turns it on",
       kSuperShiftP,
       ShortcutState::Pressed,
       true,
       false,
       true,
       {"ignore_cursor_events=true"},
       on},
      {"press turns it off and focuses",
       kSuperShiftP,
       ShortcutState::Pressed,
       true,
       true,
       false,
       {"ignore_cursor_events=false", "focus"},
       off},
      {"release", kSuperShiftP, ShortcutState::Released, true, false, false, {}, {}},
      {"release while on", kSuperShiftP, ShortcutState::Released, true, true, true, {}, {}},
      {"super only", {host::kSuper, "KeyP"}, ShortcutState::Pressed, true, false, false, {}, {}},
      {"shift only", {host::kShift, "KeyP"}, ShortcutState::Pressed, true, false, false, {}, {}},
      {"control and shift",
       {host::kControl | host::kShift, "KeyP"},
       ShortcutState::Pressed,
       true,
       false,
       false,
       {},
       {}},
      {"extra control",
       {host::kSuper | host::kShift | host::kControl, "KeyP"},
       ShortcutState::Pressed,
       true,
       false,
       false,
       {},
       {}},
      {"extra alt",
       {host::kSuper | host::kShift | host::kAlt, "KeyP"},
       ShortcutState::Pressed,
       true,
       false,
       false,
       {},
       {}},
      {"other key",
       {host::kSuper | host::kShift, "KeyO"},
       ShortcutState::Pressed,
       true,
       false,
       false,
       {},
       {}},
      {"key named by its letter",
       {host::kSuper | host::kShift, "p"},
       ShortcutState::Pressed,
       true,
       false,
       false,
       {},
       {}},
      {"no window, on", kSuperShiftP, ShortcutState::Pressed, false, false, true, {}, on},
      {"no window, off", kSuperShiftP, ShortcutState::Pressed, false, true, false, {}, off},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApp app;
    FakeWindow main;
    // Without add_window, main still exists but the app cannot find it, so its empty calls show
    // the handler skips the window while still flipping and announcing the value.
    if (c.window_present) app.add_window(main);
    app.app_state().click_through = c.before;

    on_toggle_shortcut(app, app.app_state(), c.shortcut, c.state);

    EXPECT_EQ(app.app_state().click_through, c.after);
    EXPECT_EQ(main.calls, c.calls);
    EXPECT_EQ(app.events(), c.events);
  }
}

TEST(ToggleShortcut, KeepsAndAnnouncesTheNewValueWhenTheWindowRefuses) {
  FakeApp app;
  FakeWindow main;
  // Every window call fails, yet click_through still flips: the value is kept even when the window
  // refuses it.
  main.failure = "no input shape";
  app.add_window(main);
  // The first announcement fails and FakeEvents records nothing for it, so only the second press's
  // "false" appears in events.
  app.emit_failure = "no page";

  on_toggle_shortcut(app, app.app_state(), kSuperShiftP, ShortcutState::Pressed);
  EXPECT_TRUE(app.app_state().click_through);

  app.emit_failure.reset();
  on_toggle_shortcut(app, app.app_state(), kSuperShiftP, ShortcutState::Pressed);
  EXPECT_FALSE(app.app_state().click_through);
  EXPECT_EQ(main.calls,
            (Calls{"ignore_cursor_events=true", "ignore_cursor_events=false", "focus"}));
  EXPECT_EQ(app.events(), (Events{{"ui:click-through", "false"}}));
}

TEST(ToggleShortcut, SharesTheSettingWithSetClickThrough) {
  FakeApp app;
  FakeWindow main;
  app.add_window(main);
  ASSERT_TRUE(on_setup(app, app.app_state()).ok());
  // on_setup already asked for always_on_top=true; clearing leaves only the calls made by the
  // command and the toggle.
  main.calls.clear();

  // set_click_through with enabled true sets the same AppState flag, so the press below turns it
  // off rather than on, and the release changes nothing.
  ASSERT_TRUE(
      handle_command(app, app.app_state(), main, "set_click_through", {{"enabled", true}}, {})
          .ok());
  on_toggle_shortcut(app, app.app_state(), kSuperShiftP, ShortcutState::Pressed);
  on_toggle_shortcut(app, app.app_state(), kSuperShiftP, ShortcutState::Released);

  EXPECT_FALSE(app.app_state().click_through);
  EXPECT_EQ(main.calls,
            (Calls{"ignore_cursor_events=true", "ignore_cursor_events=false", "focus"}));
  EXPECT_EQ(app.events(), (Events{{"ui:click-through", "true"}, {"ui:click-through", "false"}}));
}

TEST(OnSetup, KeepsMainOnTopAndRegistersTheShortcut) {
  struct Case {
    const char* name;
    bool window_present;
    std::optional<std::string> window_failure;
  };
  // "window refuses" shows that a failed always_on_top does not make on_setup fail.
  for (const Case& c : {Case{"window", true, {}}, Case{"window refuses", true, "no window manager"},
                        Case{"no window", false, {}}}) {
    SCOPED_TRACE(c.name);
    FakeApp app;
    FakeWindow main;
    main.failure = c.window_failure;
    if (c.window_present) app.add_window(main);

    ASSERT_TRUE(on_setup(app, app.app_state()).ok());

    EXPECT_EQ(main.calls, c.window_present ? Calls{"always_on_top=true"} : Calls{});
    ASSERT_EQ(app.shortcuts.registered.size(), 1u);
    EXPECT_EQ(app.shortcuts.registered[0].modifiers, kSuperShiftP.modifiers);
    EXPECT_EQ(app.shortcuts.registered[0].code, kSuperShiftP.code);

    // The installed handler is the toggle.
    ASSERT_TRUE(app.shortcut_handler);
    app.shortcut_handler(app, kSuperShiftP, ShortcutState::Pressed);
    EXPECT_TRUE(app.app_state().click_through);
    // And the hold handler tells the pages.
    ASSERT_TRUE(app.hold_handler);
    // The hold handler sends the error text as the JSON payload, so the page receives it as a
    // quoted string.
    app.hold_handler(app, kSuperShiftP, Error{"lost"});
    EXPECT_EQ(app.events().back(), (FakeApp::Event{"ui:shortcut", "\"lost\""}));
  }
}

TEST(ShortcutHold, TellsThePagesWhetherTheToggleIsHeld) {
  struct Case {
    const char* name;
    host::Shortcut shortcut;
    Status held;
    Events events;
  };
  // A lost hold sends its reason, a regained hold sends JSON null, and a shortcut other than the
  // toggle sends nothing.
  const Case cases[] = {
      {"lost",
       kSuperShiftP,
       Error{"global shortcut Super+Shift+KeyP is already taken by another program"},
       {{"ui:shortcut",
         "\"global shortcut Super+Shift+KeyP is already taken by another program\""}}},
      {"held again", kSuperShiftP, Ok{}, {{"ui:shortcut", "null"}}},
      {"another shortcut", {host::kSuper, "KeyP"}, Error{"lost"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApp app;
    on_shortcut_hold(app, c.shortcut, c.held);
    EXPECT_EQ(app.events(), c.events);
  }
}

TEST(OnSetup, ReturnsWhyTheShortcutCannotBeHad) {
  FakeApp cannot_add;
  // When the handlers cannot be added, on_setup returns that error and never reaches registration.
  cannot_add.add_failure = "no X11 display";
  const auto added = on_setup(cannot_add, cannot_add.app_state());
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error(), "no X11 display");
  EXPECT_TRUE(cannot_add.shortcuts.registered.empty());

  FakeApp cannot_register;
  // Adding succeeds here, so shortcut_handler is set and global_shortcuts() returns the failing
  // FakeShortcuts.
  cannot_register.shortcuts.failure = "Super+Shift+P is grabbed by another program";
  const auto registered = on_setup(cannot_register, cannot_register.app_state());
  ASSERT_FALSE(registered.ok());
  EXPECT_EQ(registered.error(), "Super+Shift+P is grabbed by another program");
}

}  // namespace
}  // namespace lectaro
