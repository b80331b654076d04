#include "host/x11_shortcuts.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#undef Status  // Xlib's macro would shadow lectaro::Status

#include "host/dispatch.h"

namespace lectaro::host {

namespace {

// Which ModN bits carry Super, Alt and Num Lock differs between keymaps.
void read_modifier_map(Display* display, unsigned& super, unsigned& alt, unsigned& num_lock) {
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map) return;
  for (int mod = Mod1MapIndex; mod <= Mod5MapIndex; ++mod) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      KeyCode code = map->modifiermap[mod * map->max_keypermod + k];
      if (!code) continue;
      KeySym sym = XkbKeycodeToKeysym(display, code, 0, 0);
      unsigned bit = 1u << mod;
      if (sym == XK_Super_L || sym == XK_Super_R) super |= bit;
      if (sym == XK_Alt_L || sym == XK_Alt_R) alt |= bit;
      if (sym == XK_Num_Lock) num_lock |= bit;
    }
  }
  XFreeModifiermap(map);
}

// Letter and digit keys, by their US-layout position.
KeySym keysym_for(std::string_view code) {
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
    return XK_a + (code[3] - 'A');
  if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9')
    return XK_0 + (code[5] - '0');
  return NoSymbol;
}

}  // namespace

std::string describe(const Shortcut& shortcut) {
  std::string text;
  if (shortcut.modifiers & kSuper) text += "Super+";
  if (shortcut.modifiers & kControl) text += "Control+";
  if (shortcut.modifiers & kAlt) text += "Alt+";
  if (shortcut.modifiers & kShift) text += "Shift+";
  return text + shortcut.code;
}

Result<std::unique_ptr<X11Shortcuts>> X11Shortcuts::create(Deliver deliver) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display))
    return Error{"global shortcuts need an X11 display, and this session has none (Wayland?)"};
  Masks masks;
  masks.shift = ShiftMask;
  masks.control = ControlMask;
  masks.caps_lock = LockMask;
  read_modifier_map(GDK_DISPLAY_XDISPLAY(display), masks.super, masks.alt, masks.num_lock);
  return std::unique_ptr<X11Shortcuts>(new X11Shortcuts(display, masks, std::move(deliver)));
}

X11Shortcuts::X11Shortcuts(GdkDisplay* display, Masks masks, Deliver deliver)
    : display_(display),
      root_(gdk_screen_get_root_window(gdk_display_get_default_screen(display))),
      masks_(masks),
      deliver_(std::move(deliver)) {
  gdk_window_add_filter(root_, filter, this);
}

X11Shortcuts::~X11Shortcuts() {
  gdk_window_remove_filter(root_, filter, this);
  Display* x = GDK_DISPLAY_XDISPLAY(display_);
  for (const Grab& g : grabs_)
    for (unsigned variant : lock_variants())
      XUngrabKey(x, g.keycode, g.mods | variant, GDK_WINDOW_XID(root_));
  XFlush(x);
}

std::vector<unsigned> X11Shortcuts::lock_variants() const {
  return {0, masks_.caps_lock, masks_.num_lock, masks_.caps_lock | masks_.num_lock};
}

Status X11Shortcuts::register_shortcut(const Shortcut& shortcut) {
  Display* x = GDK_DISPLAY_XDISPLAY(display_);
  KeySym sym = keysym_for(shortcut.code);
  if (sym == NoSymbol) return Error{"unsupported key " + shortcut.code + " in a global shortcut"};
  int keycode = XKeysymToKeycode(x, sym);
  if (!keycode) return Error{"the keyboard has no key " + shortcut.code};
  if ((shortcut.modifiers & kSuper) && !masks_.super)
    return Error{"the keyboard map has no Super modifier"};
  if ((shortcut.modifiers & kAlt) && !masks_.alt) return Error{"the keyboard map has no Alt modifier"};
  unsigned mods = 0;
  if (shortcut.modifiers & kShift) mods |= masks_.shift;
  if (shortcut.modifiers & kControl) mods |= masks_.control;
  if (shortcut.modifiers & kAlt) mods |= masks_.alt;
  if (shortcut.modifiers & kSuper) mods |= masks_.super;

  ::Window root = GDK_WINDOW_XID(root_);
  gdk_x11_display_error_trap_push(display_);
  for (unsigned variant : lock_variants())
    XGrabKey(x, keycode, mods | variant, root, False, GrabModeAsync, GrabModeAsync);
  int error = gdk_x11_display_error_trap_pop(display_);
  if (error) {
    gdk_x11_display_error_trap_push(display_);
    for (unsigned variant : lock_variants()) XUngrabKey(x, keycode, mods | variant, root);
    gdk_x11_display_error_trap_pop_ignored(display_);
    if (error == BadAccess)
      return Error{"global shortcut " + describe(shortcut) + " is already taken by another program"};
    return Error{"global shortcut " + describe(shortcut) + " could not be grabbed (X error " +
                 std::to_string(error) + ")"};
  }
  grabs_.push_back(Grab{shortcut, keycode, mods, false});
  return Ok{};
}

GdkFilterReturn X11Shortcuts::filter(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  auto* event = static_cast<XEvent*>(xevent);
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  GdkFilterReturn result = GDK_FILTER_CONTINUE;
  guarded("global shortcut", [&] {
    result = static_cast<X11Shortcuts*>(self)->on_key(event->type, static_cast<int>(event->xkey.keycode),
                                                      event->xkey.state);
  });
  return result;
}

GdkFilterReturn X11Shortcuts::on_key(int type, int keycode, unsigned state) {
  unsigned relevant = masks_.shift | masks_.control | masks_.alt | masks_.super;
  for (Grab& g : grabs_) {
    if (g.keycode != keycode) continue;
    if (type == KeyPress && (state & relevant) == g.mods) {
      g.down = true;
      Shortcut pressed = g.shortcut;  // the handler may register more and move grabs_
      deliver_(pressed, ShortcutState::Pressed);
      return GDK_FILTER_REMOVE;
    }
    // The release often comes after the modifiers are already up.
    if (type == KeyRelease && g.down) {
      g.down = false;
      Shortcut released = g.shortcut;
      deliver_(released, ShortcutState::Released);
      return GDK_FILTER_REMOVE;
    }
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace lectaro::host
