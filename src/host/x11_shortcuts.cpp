/*
 * Provides global shortcuts on X11 by grabbing keys on the root window. create checks for an X11
 * display with detectable auto-repeat and reads the keymap from the server. The object then
 * installs a root-window event filter and follows GDK's keys-changed signal. Registering turns a
 * W3C code into an XKB key name and then a keycode, turns the modifiers into the map's mask bits,
 * and grabs the key once for each Caps Lock and Num Lock combination; each grab is kept in grabs_
 * with its placement, down flag and off reason. The filter turns key events on grabbed keys into
 * Pressed and Released deliveries, and a keymap change re-places every grab and reports those that
 * went on or off.
 */
#include "host/x11_shortcuts.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#undef Status  // Xlib's macro would shadow lectaro::Status

#include <cstdio>
#include <cstring>

#include "host/dispatch.h"

namespace lectaro::host {

namespace {

Display* xdisplay(GdkDisplay* display) { return GDK_DISPLAY_XDISPLAY(display); }

std::string key_name(const char (&name)[XkbKeyNameLength]) {
  // XKB key names sit in fixed-length arrays that need not end in NUL, so strnlen stops at the
  // array length.
  return std::string(name, strnlen(name, XkbKeyNameLength));
}

KeySym first_keysym(XkbDescPtr desc, int keycode) {
  // Index 0 is the key's first keysym. A key with no keysyms gives NoSymbol.
  return XkbKeyNumSyms(desc, keycode) ? XkbKeySym(desc, keycode, 0) : NoSymbol;
}

X11Shortcuts::Masks read_masks(XkbDescPtr desc) {
  // Shift, Control and Lock are fixed core bits. Super, Alt and Num Lock are found by scanning the
  // keys whose first keysym names them and OR-ing in the modifier bits those keys carry in the
  // modmap. If no such key exists, that mask stays zero, and place refuses shortcuts that need it.
  X11Shortcuts::Masks masks;
  masks.shift = ShiftMask;
  masks.control = ControlMask;
  masks.caps_lock = LockMask;
  for (int code = desc->min_key_code; code <= desc->max_key_code; ++code) {
    const unsigned bits = desc->map->modmap[code];
    if (!bits) continue;
    const KeySym sym = first_keysym(desc, code);
    if (sym == XK_Super_L || sym == XK_Super_R) masks.super |= bits;
    if (sym == XK_Alt_L || sym == XK_Alt_R) masks.alt |= bits;
    if (sym == XK_Num_Lock) masks.num_lock |= bits;
  }
  return masks;
}

std::map<std::string, int, std::less<>> read_key_names(XkbDescPtr desc) {
  std::map<std::string, int, std::less<>> keycodes;
  for (int code = desc->min_key_code; code <= desc->max_key_code; ++code) {
    std::string name = key_name(desc->names->keys[code].name);
    // emplace keeps the first keycode for a name that repeats. An alias is added only if its real
    // name was found and the alias name is not already taken.
    if (!name.empty()) keycodes.emplace(std::move(name), code);
  }
  // Some keymaps name a key only through an alias of another name.
  for (int i = 0; i < desc->names->num_key_aliases; ++i) {
    const XkbKeyAliasRec& alias = desc->names->key_aliases[i];
    if (auto real = keycodes.find(key_name(alias.real)); real != keycodes.end())
      keycodes.emplace(key_name(alias.alias), real->second);
  }
  return keycodes;
}

// Straight from the server: the display's own cached map may be older.
Result<X11Shortcuts::Keymap> read_keymap(Display* x) {
  // Only the keysyms and modifier map are fetched, and the names are then added to the same
  // description. It is freed on every path.
  XkbDescPtr desc = XkbGetMap(x, XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
  if (!desc) return Error{"the keyboard map could not be read"};
  if (XkbGetNames(x, XkbKeyNamesMask | XkbKeyAliasesMask, desc) != Success || !desc->names) {
    XkbFreeKeyboard(desc, 0, True);
    return Error{"the keyboard's key names could not be read"};
  }
  X11Shortcuts::Keymap keymap{read_masks(desc), read_key_names(desc)};
  XkbFreeKeyboard(desc, 0, True);
  return keymap;
}

Result<X11Shortcuts::Placement> place(const Shortcut& shortcut,
                                      const X11Shortcuts::Keymap& keymap) {
  // For example, KeyP maps to "AD10". With Super and Shift, mods becomes the Shift mask OR the
  // Super bits found in the map.
  const std::optional<std::string> name = xkb_key_name(shortcut.code);
  if (!name) return Error{"unsupported key " + shortcut.code + " in a global shortcut"};
  const auto key = keymap.keycodes.find(*name);
  if (key == keymap.keycodes.end())
    return Error{"the keyboard has no key in the " + shortcut.code + " position (" + *name + ")"};
  const X11Shortcuts::Masks& m = keymap.masks;
  if ((shortcut.modifiers & kSuper) && !m.super)
    return Error{"the keyboard map has no Super modifier"};
  if ((shortcut.modifiers & kAlt) && !m.alt) return Error{"the keyboard map has no Alt modifier"};
  unsigned mods = 0;
  if (shortcut.modifiers & kShift) mods |= m.shift;
  if (shortcut.modifiers & kControl) mods |= m.control;
  if (shortcut.modifiers & kAlt) mods |= m.alt;
  if (shortcut.modifiers & kSuper) mods |= m.super;
  // The four lock variants let the grab match whether Caps Lock, Num Lock, both or neither are on.
  return X11Shortcuts::Placement{
      key->second, mods, {0, m.caps_lock, m.num_lock, m.caps_lock | m.num_lock}};
}

}  // namespace

std::optional<std::string> xkb_key_name(std::string_view code) {
  // "A", the row letter, the column from 01 (no row is longer than ten keys).
  auto named = [](char row, size_t column) {
    // For example, "KeyA" is found in row C at index 0, so n is 1 and the name is "AC01". The
    // match is case-sensitive, and only the 26 letter codes give a name.
    const auto n = static_cast<char>(column + 1);
    return std::string{'A', row, static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
  };
  if (code.size() != 4 || !code.starts_with("Key")) return std::nullopt;
  // The US layout's letter rows, from the top.
  for (auto [row, keys] :
       {std::pair{'D', std::string_view("QWERTYUIOP")},
        std::pair{'C', std::string_view("ASDFGHJKL")}, std::pair{'B', std::string_view("ZXCVBNM")}})
    if (size_t column = keys.find(code[3]); column != std::string_view::npos)
      return named(row, column);
  return std::nullopt;
}

namespace {

// "Super+Shift+KeyP", for messages.
std::string describe(const Shortcut& shortcut) {
  std::string text;
  if (shortcut.modifiers & kSuper) text += "Super+";
  if (shortcut.modifiers & kControl) text += "Control+";
  if (shortcut.modifiers & kAlt) text += "Alt+";
  if (shortcut.modifiers & kShift) text += "Shift+";
  return text + shortcut.code;
}

}  // namespace

Result<std::unique_ptr<X11Shortcuts>> X11Shortcuts::create(Deliver deliver,
                                                           HoldChanged hold_changed) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display))
    return Error{"global shortcuts need an X11 display, and this session has none (Wayland?)"};
  // A held key then repeats as presses alone, each known as a repeat by
  // the key being down already.
  Bool detectable = False;
  // If the server does not support detectable auto-repeat, creation fails before any grab or
  // filter exists.
  XkbSetDetectableAutoRepeat(xdisplay(display), True, &detectable);
  if (!detectable)
    return Error{"global shortcuts need the X keyboard extension (XKB), which this X server lacks"};
  Result<Keymap> keymap = read_keymap(xdisplay(display));
  if (!keymap) return keymap.failure();
  return std::unique_ptr<X11Shortcuts>(new X11Shortcuts(
      display, std::move(keymap).value(), std::move(deliver), std::move(hold_changed)));
}

X11Shortcuts::X11Shortcuts(GdkDisplay* display, Keymap keymap, Deliver deliver,
                           HoldChanged hold_changed)
    : display_(display),
      root_(gdk_screen_get_root_window(gdk_display_get_default_screen(display))),
      gdk_keymap_(gdk_keymap_get_for_display(display)),
      keymap_(std::move(keymap)),
      deliver_(std::move(deliver)),
      hold_changed_(std::move(hold_changed)) {
  // Grabbed key events are delivered to the root window, so this filter sees them before GDK's
  // normal handling.
  gdk_window_add_filter(root_, filter, this);
  // GDK hears of a new layout, keymap or modifier map from the server.
  g_signal_connect(gdk_keymap_, "keys-changed", G_CALLBACK(keys_changed), this);
}

X11Shortcuts::~X11Shortcuts() {
  // Signals are disconnected first, so no keymap change runs during teardown. Only grabs that are
  // placed are ungrabbed. XFlush sends the ungrabs now, since nothing later may flush them.
  g_signal_handlers_disconnect_by_data(gdk_keymap_, this);
  gdk_window_remove_filter(root_, filter, this);
  for (const Grab& g : grabs_)
    if (g.placed) ungrab(*g.placed);
  XFlush(xdisplay(display_));
}

Status X11Shortcuts::register_shortcut(const Shortcut& shortcut) {
  // A failed placement or grab records nothing, so held then reports the shortcut as not
  // registered.
  Result<Placement> placed = place(shortcut, keymap_);
  if (!placed) return placed.failure();
  if (Status grabbed = grab(shortcut, placed.value()); !grabbed) return grabbed;
  grabs_.push_back(Grab{shortcut, std::move(placed).value(), {}, false});
  return Ok{};
}

Status X11Shortcuts::held(const Shortcut& shortcut) const {
  for (const Grab& g : grabs_)
    if (g.shortcut.modifiers == shortcut.modifiers && g.shortcut.code == shortcut.code)
      return g.placed ? Status{Ok{}} : Status{Error{g.off_reason}};
  return Error{"global shortcut " + describe(shortcut) + " is not registered"};
}

Status X11Shortcuts::grab(const Shortcut& shortcut, const Placement& placement) {
  Display* x = xdisplay(display_);
  // Errors from all four grabs are collected and read once. On any error, all four variants are
  // ungrabbed, the successful ones included, so no partial grab is left. BadAccess means another
  // client already holds one of the combinations.
  gdk_x11_display_error_trap_push(display_);
  for (unsigned variant : placement.lock_variants)
    XGrabKey(x, placement.keycode, placement.mods | variant, GDK_WINDOW_XID(root_), False,
             GrabModeAsync, GrabModeAsync);
  const int error = gdk_x11_display_error_trap_pop(display_);
  if (!error) return Ok{};
  ungrab(placement);
  if (error == BadAccess)
    return Error{"global shortcut " + describe(shortcut) + " is already taken by another program"};
  return Error{"global shortcut " + describe(shortcut) + " could not be grabbed (X error " +
               std::to_string(error) + ")"};
}

void X11Shortcuts::ungrab(const Placement& placement) {
  // Errors are ignored here, for example when ungrabbing a variant that never succeeded.
  gdk_x11_display_error_trap_push(display_);
  for (unsigned variant : placement.lock_variants)
    XUngrabKey(xdisplay(display_), placement.keycode, placement.mods | variant,
               GDK_WINDOW_XID(root_));
  gdk_x11_display_error_trap_pop_ignored(display_);
}

void X11Shortcuts::keys_changed(GdkKeymap*, gpointer self) {
  guarded("global shortcut", [&] { static_cast<X11Shortcuts*>(self)->follow_keymap(); });
}

// Moves each grab to where its key and modifiers now are. A shortcut that
// finds no place stays off until a later change gives it one.
void X11Shortcuts::follow_keymap() {
  Result<Keymap> keymap = read_keymap(xdisplay(display_));
  // If the new map cannot be read, the old one and every grab stay as they are.
  if (!keymap) {
    std::fprintf(stderr, "lectaro host: global shortcuts keep the old keyboard map: %s\n",
                 keymap.error().c_str());
    return;
  }
  keymap_ = std::move(keymap).value();
  // Told after the loop: the handler may register more and move grabs_.
  std::vector<std::pair<Shortcut, Status>> changed;
  for (Grab& g : grabs_) {
    Result<Placement> placed = place(g.shortcut, keymap_);
    // A grab whose new placement equals its current one is left alone, for example after a layout
    // change that keeps the keycode and bits. A grab that still cannot be placed is also left
    // alone.
    if (placed ? g.placed == placed.value() : !g.placed) continue;  // unchanged, or still off
    const bool was_held = g.placed.has_value();
    if (g.placed) ungrab(*g.placed);
    g.placed.reset();
    // The down flag is cleared, so a release for the old key is not delivered.
    g.down = false;
    Status grabbed = placed ? grab(g.shortcut, placed.value()) : Status{placed.failure()};
    if (!grabbed) {
      std::fprintf(stderr,
                   "lectaro host: global shortcut %s is off after the keyboard map changed: %s\n",
                   describe(g.shortcut).c_str(), grabbed.error().c_str());
      // A failure is reported only when the shortcut was on before, or when its reason for being
      // off has changed.
      if (was_held || g.off_reason != grabbed.error()) changed.emplace_back(g.shortcut, grabbed);
      g.off_reason = grabbed.error();
      continue;
    }
    g.placed = std::move(placed).value();
    g.off_reason.clear();
    // Only off-to-on is reported. A grab that was on and just moved to a new placement stays on
    // and is not reported.
    if (!was_held) changed.emplace_back(g.shortcut, Ok{});
  }
  for (const auto& [shortcut, held] : changed) hold_changed_(shortcut, held);
}

GdkFilterReturn X11Shortcuts::filter(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  auto* event = static_cast<XEvent*>(xevent);
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  GdkFilterReturn result = GDK_FILTER_CONTINUE;
  // If guarded catches an exception, the event passes on unchanged.
  guarded("global shortcut", [&] {
    result = static_cast<X11Shortcuts*>(self)->on_key(
        event->type, static_cast<int>(event->xkey.keycode), event->xkey.state);
  });
  return result;
}

GdkFilterReturn X11Shortcuts::on_key(int type, int keycode, unsigned state) {
  const Masks& m = keymap_.masks;
  // Lock bits are left out of the comparison, so Caps Lock or Num Lock being on does not stop a
  // match.
  const unsigned relevant = m.shift | m.control | m.alt | m.super;
  for (Grab& g : grabs_) {
    if (!g.placed || g.placed->keycode != keycode) continue;
    if (type == KeyPress) {
      // The repeat check comes before the modifier check, so a repeat is swallowed even if the
      // modifiers have changed since the press.
      if (g.down) return GDK_FILTER_REMOVE;  // the key is held: a repeat
      // A modifier mismatch moves on to the next grab, which may be another shortcut on the same
      // keycode.
      if ((state & relevant) != g.placed->mods) continue;
      g.down = true;
      // The copy is made because deliver_ may add to grabs_, which can invalidate g.
      Shortcut pressed = g.shortcut;  // the handler may register more and move grabs_
      deliver_(pressed, ShortcutState::Pressed);
      return GDK_FILTER_REMOVE;
    }
    // The release often comes after the modifiers are already up.
    if (g.down) {
      // The release is delivered whatever the modifier state is, as long as the press was
      // delivered.
      g.down = false;
      Shortcut released = g.shortcut;
      deliver_(released, ShortcutState::Released);
      return GDK_FILTER_REMOVE;
    }
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace lectaro::host
