#pragma once
// The frameless window's border, on which the user resizes it: within a few
// pixels of an edge or a corner the pointer shows that edge's cursor, and a
// press there hands the window to the window manager to resize from that edge.
// The host owns the border, so the page never sees those presses.

#include <vector>

#include <gtk/gtk.h>

namespace lectaro::host {

class ResizeBorder {
 public:
  // Main thread; the border lives no longer than the window.
  explicit ResizeBorder(GtkWindow* window);
  ~ResizeBorder();
  ResizeBorder(const ResizeBorder&) = delete;
  ResizeBorder& operator=(const ResizeBorder&) = delete;

 private:
  struct Handle {
    GdkWindow* surface;
    GdkWindowEdge edge;
  };

  void create_handles();
  void destroy_handles();
  void place_handles();
  void show_handles();
  bool begin_resize(const GdkEventButton* press);

  GtkWindow* window_;
  // Input-only windows over the page, one per stretch of the border.
  std::vector<Handle> handles_;
};

}  // namespace lectaro::host
