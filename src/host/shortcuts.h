#pragma once
// System-wide keyboard shortcuts.

#include <string>

#include "common/result.h"

namespace lectaro::host {

// A shortcut named by modifiers and the physical key (a W3C key code such
// as "KeyP").
enum Modifier : unsigned { kShift = 1, kControl = 2, kAlt = 4, kSuper = 8 };
struct Shortcut {
  unsigned modifiers = 0;
  std::string code;
};
enum class ShortcutState { Pressed, Released };

// The facility's one handler runs on the main thread for every press and
// every release of a registered shortcut.
class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  virtual Status register_shortcut(const Shortcut& shortcut) = 0;
  // Ok while the facility holds a registered shortcut, else why it does not:
  // a change of the keyboard can take it away, and give it back.
  virtual Status held(const Shortcut& shortcut) const = 0;
};

}  // namespace lectaro::host
