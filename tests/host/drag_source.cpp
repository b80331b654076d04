// A window of another application to drag something from, for the tests of
// what a drop onto the window does: "drag_source <title> uri <address>" or
// "drag_source <title> text <text>". A press on the window starts the drag;
// at its end stdout says "drop accepted" or "drop refused".

#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Offer {
  bool uri = false;
  std::string data;
};

void give(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer data) {
  const auto* offer = static_cast<const Offer*>(data);
  if (offer->uri) {
    gchar* uris[] = {const_cast<gchar*>(offer->data.c_str()), nullptr};
    gtk_selection_data_set_uris(selection, uris);
  } else {
    gtk_selection_data_set_text(selection, offer->data.c_str(), -1);
  }
}

// The target may refuse a drop that comes before it has answered the
// pointer's last move; the test then drags again.
void report_drop(GtkWidget*, GdkDragContext* context, gpointer) {
  std::printf("drop %s\n", gdk_drag_drop_succeeded(context) ? "accepted" : "refused");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 4 || (std::strcmp(argv[2], "uri") != 0 && std::strcmp(argv[2], "text") != 0)) {
    std::fprintf(stderr, "usage: drag_source <title> uri|text <data>\n");
    return 2;
  }
  static Offer offer{std::strcmp(argv[2], "uri") == 0, argv[3]};
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argv[1]);
  gtk_window_set_default_size(GTK_WINDOW(window), 160, 100);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  if (offer.uri)
    gtk_target_list_add_uri_targets(targets, 0);
  else
    gtk_target_list_add_text_targets(targets, 0);
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, nullptr, 0,
                      GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_LINK));
  gtk_drag_source_set_target_list(box, targets);
  gtk_target_list_unref(targets);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(give), &offer);
  g_signal_connect(box, "drag-end", G_CALLBACK(report_drop), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
