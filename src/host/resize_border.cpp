/*
 * Gives a frameless GTK window twelve input-only child windows along its edges and corners. Each
 * one carries an edge and a cursor, and a primary press on one starts a window-manager resize from
 * that edge. Handles are created after the window maps, placed on each size allocation, shown or
 * hidden on state changes, and destroyed on unrealize or destroy. handles_ is filled in the order
 * of kStretches, so handle i always takes its box from kStretches[i].
 */
#include "host/resize_border.h"

#include "host/dispatch.h"

namespace lectaro::host {

namespace {

constexpr int kBorderPx = 6;   // how deep the border reaches into the window
constexpr int kCornerPx = 20;  // how far a corner reaches along each of its edges

// One stretch of the border; a corner is two, one along each of its edges.
struct Stretch {
  GdkWindowEdge edge;
  const char* cursor;
  GdkRectangle (*box)(int width, int height);
};

constexpr int b = kBorderPx;
constexpr int c = kCornerPx;

// Edges start kCornerPx in from each end, so they do not overlap the corners. In an 800×600 window
// the north edge is {20,0,760,6}, and the north-west corner is the L made of {0,0,20,6} and
// {0,0,6,20}.
constexpr Stretch kStretches[] = {
    {GDK_WINDOW_EDGE_NORTH, "n-resize",
     +[](int w, int) {
       return GdkRectangle{c, 0, w - 2 * c, b};
     }},
    {GDK_WINDOW_EDGE_SOUTH, "s-resize",
     +[](int w, int h) {
       return GdkRectangle{c, h - b, w - 2 * c, b};
     }},
    {GDK_WINDOW_EDGE_WEST, "w-resize",
     +[](int, int h) {
       return GdkRectangle{0, c, b, h - 2 * c};
     }},
    {GDK_WINDOW_EDGE_EAST, "e-resize",
     +[](int w, int h) {
       return GdkRectangle{w - b, c, b, h - 2 * c};
     }},
    {GDK_WINDOW_EDGE_NORTH_WEST, "nw-resize",
     +[](int, int) {
       return GdkRectangle{0, 0, c, b};
     }},
    {GDK_WINDOW_EDGE_NORTH_WEST, "nw-resize",
     +[](int, int) {
       return GdkRectangle{0, 0, b, c};
     }},
    {GDK_WINDOW_EDGE_NORTH_EAST, "ne-resize",
     +[](int w, int) {
       return GdkRectangle{w - c, 0, c, b};
     }},
    {GDK_WINDOW_EDGE_NORTH_EAST, "ne-resize",
     +[](int w, int) {
       return GdkRectangle{w - b, 0, b, c};
     }},
    {GDK_WINDOW_EDGE_SOUTH_WEST, "sw-resize",
     +[](int, int h) {
       return GdkRectangle{0, h - b, c, b};
     }},
    {GDK_WINDOW_EDGE_SOUTH_WEST, "sw-resize",
     +[](int, int h) {
       return GdkRectangle{0, h - c, b, c};
     }},
    {GDK_WINDOW_EDGE_SOUTH_EAST, "se-resize",
     +[](int w, int h) {
       return GdkRectangle{w - c, h - b, c, b};
     }},
    {GDK_WINDOW_EDGE_SOUTH_EAST, "se-resize",
     +[](int w, int h) {
       return GdkRectangle{w - b, h - c, b, c};
     }},
};

// The handle starts at 1×1 until place_handles sizes it. Registering it with the owner routes its
// button presses to the window's button-press-event handler.
GdkWindow* make_handle(GtkWidget* owner, const char* cursor_name) {
  GdkWindow* parent = gtk_widget_get_window(owner);
  GdkWindowAttr attributes{};
  attributes.wclass = GDK_INPUT_ONLY;
  attributes.window_type = GDK_WINDOW_CHILD;
  attributes.event_mask = GDK_BUTTON_PRESS_MASK;
  attributes.width = 1;
  attributes.height = 1;
  GdkWindow* surface = gdk_window_new(parent, &attributes, 0);
  gtk_widget_register_window(owner, surface);
  // Without a cursor theme that names it, the border still resizes.
  if (GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(parent), cursor_name)) {
    gdk_window_set_cursor(surface, cursor);
    g_object_unref(cursor);
  }
  return surface;
}

// A maximised, full-screen or tiled window has no border to drag.
bool has_free_size(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  constexpr auto kFixed = GdkWindowState(GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                                         GDK_WINDOW_STATE_TILED);
  return surface && !(gdk_window_get_state(surface) & kFixed);
}

// Turns a member function into a signal callback that takes the border as user data, with the call
// wrapped in guarded.
template <auto Method>
void call_on_border(GtkWidget*, gpointer border) {
  guarded("window border", [&] { (static_cast<ResizeBorder*>(border)->*Method)(); });
}

}  // namespace

ResizeBorder::ResizeBorder(GtkWindow* window) : window_(window) {
  // After the window's own handler: by then the page's view lies in it, and the border goes above.
  g_signal_connect_after(window_, "map", G_CALLBACK(&call_on_border<&ResizeBorder::create_handles>),
                         this);
  g_signal_connect(window_, "unrealize",
                   G_CALLBACK(&call_on_border<&ResizeBorder::destroy_handles>), this);
  g_signal_connect_after(
      window_, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer border) {
        guarded("window border", [&] { static_cast<ResizeBorder*>(border)->place_handles(); });
      }),
      this);
  // Returns FALSE so other handlers still see the state change.
  g_signal_connect(window_, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState*, gpointer border) -> gboolean {
                     guarded("window border",
                             [&] { static_cast<ResizeBorder*>(border)->show_handles(); });
                     return FALSE;
                   }),
                   this);
  // Returns TRUE only for a press on a handle, which stops the press there.
  g_signal_connect(window_, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* press, gpointer border) -> gboolean {
                     bool taken = false;
                     guarded("window border", [&] {
                       taken = static_cast<ResizeBorder*>(border)->begin_resize(press);
                     });
                     return taken;
                   }),
                   this);
  // After destroy the handlers are gone and window_ is null, so the destructor does nothing more.
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget* window, gpointer data) {
                     auto* border = static_cast<ResizeBorder*>(data);
                     border->destroy_handles();
                     g_signal_handlers_disconnect_by_data(window, border);
                     border->window_ = nullptr;
                   }),
                   this);
}

ResizeBorder::~ResizeBorder() {
  if (!window_) return;
  g_signal_handlers_disconnect_by_data(window_, this);
  destroy_handles();
}

// Mapping again while the handles exist does not add a second set.
void ResizeBorder::create_handles() {
  if (!handles_.empty()) return;
  for (const Stretch& stretch : kStretches)
    handles_.push_back({make_handle(GTK_WIDGET(window_), stretch.cursor), stretch.edge});
  place_handles();
  show_handles();
}

// Each surface is unregistered before it is destroyed, matching the registration in make_handle.
void ResizeBorder::destroy_handles() {
  for (const Handle& handle : handles_) {
    gtk_widget_unregister_window(GTK_WIDGET(window_), handle.surface);
    gdk_window_destroy(handle.surface);
  }
  handles_.clear();
}

void ResizeBorder::place_handles() {
  const int width = gtk_widget_get_allocated_width(GTK_WIDGET(window_));
  const int height = gtk_widget_get_allocated_height(GTK_WIDGET(window_));
  for (size_t i = 0; i < handles_.size(); ++i) {
    const GdkRectangle box = kStretches[i].box(width, height);
    gdk_window_move_resize(handles_[i].surface, box.x, box.y, box.width, box.height);
  }
}

void ResizeBorder::show_handles() {
  const bool shown = has_free_size(window_);
  for (const Handle& handle : handles_) {
    if (shown)
      gdk_window_show(handle.surface);  // also raises it above the page's view
    else
      gdk_window_hide(handle.surface);
  }
}

bool ResizeBorder::begin_resize(const GdkEventButton* press) {
  // Double and triple clicks and other buttons are not taken and go on to the window.
  if (press->type != GDK_BUTTON_PRESS || press->button != GDK_BUTTON_PRIMARY) return false;
  for (const Handle& handle : handles_) {
    if (handle.surface != press->window) continue;
    // Uses screen coordinates, which the window manager needs to follow the drag.
    gtk_window_begin_resize_drag(window_, handle.edge, static_cast<gint>(press->button),
                                 static_cast<gint>(press->x_root), static_cast<gint>(press->y_root),
                                 press->time);
    return true;
  }
  return false;
}

}  // namespace lectaro::host
