#pragma once
// System-wide shortcuts as key grabs on the X11 root window.

#include <functional>
#include <memory>
#include <vector>

#include <gdk/gdk.h>

#include "host/host.h"

namespace lectaro::host {

class X11Shortcuts final : public GlobalShortcuts {
 public:
  using Deliver = std::function<void(const Shortcut&, ShortcutState)>;

  // Fails when the session has no X11 display.
  static Result<std::unique_ptr<X11Shortcuts>> create(Deliver deliver);
  ~X11Shortcuts() override;
  X11Shortcuts(const X11Shortcuts&) = delete;
  X11Shortcuts& operator=(const X11Shortcuts&) = delete;

  Status register_shortcut(const Shortcut& shortcut) override;

 private:
  struct Masks {
    unsigned shift = 0, control = 0, alt = 0, super = 0, num_lock = 0, caps_lock = 0;
  };
  struct Grab {
    Shortcut shortcut;
    int keycode = 0;
    unsigned mods = 0;
    bool down = false;
  };

  X11Shortcuts(GdkDisplay* display, Masks masks, Deliver deliver);
  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer self);
  GdkFilterReturn on_key(int type, int keycode, unsigned state);
  std::vector<unsigned> lock_variants() const;

  GdkDisplay* display_;
  GdkWindow* root_;
  Masks masks_;
  Deliver deliver_;
  std::vector<Grab> grabs_;
};

// "Super+Shift+KeyP", for messages.
std::string describe(const Shortcut& shortcut);

}  // namespace lectaro::host
