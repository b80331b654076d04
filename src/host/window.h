#pragma once
// A window of the application, as commands and hooks act on it. Main thread only.

#include <string>
#include <string_view>

#include "common/result.h"

namespace lectaro::host {

// The refusal of a drag whose press is already over (a quick click, a tap):
// nothing moves, and nothing went wrong.
inline constexpr std::string_view kPressEnded =
    "the mouse button was released before the drag could start";

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Status set_always_on_top(bool on) = 0;
  virtual Status set_ignore_cursor_events(bool ignore) = 0;
  virtual Status set_focus() = 0;
  // Moves the window with the mouse button that is held down. A press that
  // ended before the call is refused with kPressEnded.
  virtual Status start_dragging() = 0;
};

}  // namespace lectaro::host
