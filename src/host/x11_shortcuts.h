#pragma once
// System-wide shortcuts as key grabs on the X11 root window. A key is found
// by its XKB name, the physical position, whatever the layout, and the grabs
// follow every later change of the keymap.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gdk/gdk.h>

#include "host/shortcuts.h"

namespace lectaro::host {

class X11Shortcuts final : public GlobalShortcuts {
 public:
  using Deliver = std::function<void(const Shortcut&, ShortcutState)>;
  using HoldChanged = std::function<void(const Shortcut&, const Status& held)>;

  // Fails when the session has no X11 display with the keyboard extension.
  static Result<std::unique_ptr<X11Shortcuts>> create(Deliver deliver, HoldChanged hold_changed);
  ~X11Shortcuts() override;
  X11Shortcuts(const X11Shortcuts&) = delete;
  X11Shortcuts& operator=(const X11Shortcuts&) = delete;

  Status register_shortcut(const Shortcut& shortcut) override;
  Status held(const Shortcut& shortcut) const override;

  // Which ModN bits carry each modifier; they differ between keymaps.
  struct Masks {
    unsigned shift = 0, control = 0, alt = 0, super = 0, num_lock = 0, caps_lock = 0;
  };
  // The server's keymap as last read: its modifier bits and the keycode of
  // each physical key by XKB name.
  struct Keymap {
    Masks masks;
    std::map<std::string, int, std::less<>> keycodes;
  };
  // Where a shortcut sits in a keymap: the keycode and modifier bits to
  // grab, and the lock bits whose combinations are grabbed as well.
  struct Placement {
    int keycode = 0;
    unsigned mods = 0;
    std::vector<unsigned> lock_variants;
    bool operator==(const Placement&) const = default;
  };

 private:
  struct Grab {
    Shortcut shortcut;
    std::optional<Placement> placed;  // empty while the keymap has no place for it
    std::string off_reason;           // why, while placed is empty
    bool down = false;
  };

  X11Shortcuts(GdkDisplay* display, Keymap keymap, Deliver deliver, HoldChanged hold_changed);
  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer self);
  static void keys_changed(GdkKeymap*, gpointer self);
  GdkFilterReturn on_key(int type, int keycode, unsigned state);
  void follow_keymap();
  Status grab(const Shortcut& shortcut, const Placement& placement);
  void ungrab(const Placement& placement);

  GdkDisplay* display_;
  GdkWindow* root_;
  GdkKeymap* gdk_keymap_;
  Keymap keymap_;
  Deliver deliver_;
  HoldChanged hold_changed_;
  std::vector<Grab> grabs_;
};

// The XKB name of the key in the position that a W3C key code names (the
// US layout's letter keys): "KeyP" is "AD10". Empty for others.
std::optional<std::string> xkb_key_name(std::string_view code);

}  // namespace lectaro::host
