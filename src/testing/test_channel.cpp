// Test builds only: lets an end-to-end test run JavaScript in the page of the
// program's webview and read the result, and read the host's own windows.
// Listens on the Unix socket named by LECTARO_TEST_SOCKET; each request is
// one line holding a JSON string, the body of an async function, or the
// object {"host": "windows"}, which describes every mapped top-level window:
// its title, the items of a popped-up menu (label, accelerator, whether it
// can be chosen or is checked, its box on the screen) and what an About
// dialog names. Each reply is one line, {"value": <JSON of the awaited
// result>} or {"error": "<text>"}. The socket is its owner's alone (0600),
// replaces a stale one at its path and goes when the program exits.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

namespace {

struct Request {
  GSocketConnection* connection;
  GDataInputStream* lines;
};

void read_next(Request* request);

void finish(Request* request) {
  g_object_unref(request->lines);
  g_object_unref(request->connection);
  delete request;
}

void send(Request* request, const nlohmann::json& reply) {
  const std::string line =
      reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(request->connection));
  if (!g_output_stream_write_all(out, line.data(), line.size(), nullptr, nullptr, nullptr)) {
    finish(request);
    return;
  }
  read_next(request);
}

WebKitWebView* page_view() {
  GList* windows = gtk_window_list_toplevels();
  WebKitWebView* found = nullptr;
  for (GList* w = windows; w && !found; w = w->next) {
    if (!GTK_IS_BIN(w->data)) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
    if (child && WEBKIT_IS_WEB_VIEW(child)) found = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(windows);
  return found;
}

nlohmann::json menu_items(GtkWidget* menu) {
  nlohmann::json items = nlohmann::json::array();
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* c = children; c; c = c->next) {
    GtkWidget* item = GTK_WIDGET(c->data);
    if (!gtk_widget_get_visible(item) || GTK_IS_SEPARATOR_MENU_ITEM(item)) continue;
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
    guint key = 0;
    GdkModifierType modifiers{};
    if (GTK_IS_ACCEL_LABEL(label))
      gtk_accel_label_get_accel(GTK_ACCEL_LABEL(label), &key, &modifiers);
    gchar* accelerator = key ? gtk_accelerator_get_label(key, modifiers) : g_strdup("");
    gint x = 0, y = 0, origin_x = 0, origin_y = 0;
    GtkWidget* top = gtk_widget_get_toplevel(item);
    gtk_widget_translate_coordinates(item, top, 0, 0, &x, &y);
    gdk_window_get_origin(gtk_widget_get_window(top), &origin_x, &origin_y);
    items.push_back({{"label", gtk_menu_item_get_label(GTK_MENU_ITEM(item))},
                     {"accelerator", accelerator},
                     {"sensitive", static_cast<bool>(gtk_widget_is_sensitive(item))},
                     {"checked", GTK_IS_CHECK_MENU_ITEM(item) &&
                                     gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item))},
                     {"box",
                      {origin_x + x, origin_y + y, gtk_widget_get_allocated_width(item),
                       gtk_widget_get_allocated_height(item)}}});
    g_free(accelerator);
  }
  g_list_free(children);
  return items;
}

nlohmann::json host_windows() {
  nlohmann::json described = nlohmann::json::array();
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    GtkWidget* window = GTK_WIDGET(w->data);
    if (!gtk_widget_get_mapped(window)) continue;
    const char* title = gtk_window_get_title(GTK_WINDOW(window));
    nlohmann::json entry = {{"title", title ? title : ""}};
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    if (child && GTK_IS_MENU(child)) entry["menu"] = menu_items(child);
    if (GTK_IS_ABOUT_DIALOG(window)) {
      GtkAboutDialog* about = GTK_ABOUT_DIALOG(window);
      const char* version = gtk_about_dialog_get_version(about);
      entry["about"] = {{"name", gtk_about_dialog_get_program_name(about)},
                        {"version", version ? version : ""}};
    }
    described.push_back(std::move(entry));
  }
  g_list_free(windows);
  return described;
}

void on_result(GObject* view, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<Request*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    nlohmann::json reply = {{"error", error ? error->message : "no result"}};
    g_clear_error(&error);
    send(request, reply);
    return;
  }
  char* text = jsc_value_to_string(value);
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  g_free(text);
  g_object_unref(value);
  send(request, {{"value", parsed.is_discarded() ? nlohmann::json() : parsed}});
}

void on_line(GObject* stream, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<Request*>(data);
  gsize length = 0;
  char* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(stream), result,
                                                         &length, nullptr);
  if (!line) {
    finish(request);
    return;
  }
  nlohmann::json body = nlohmann::json::parse(line, nullptr, false);
  g_free(line);
  WebKitWebView* view = page_view();
  // Compared, not read as a string: a request of another type must not throw.
  if (body.is_object() && body.contains("host") && body["host"] == "windows") {
    send(request, {{"value", host_windows()}});
  } else if (!body.is_string()) {
    send(request, {{"error", "a request is one JSON string or {\"host\": \"windows\"}"}});
  } else if (!view) {
    send(request, {{"error", "no webview"}});
  } else {
    // The answer crosses to this process as JSON text: a value WebKit cannot
    // carry itself ("Unsupported result type") would otherwise be lost.
    const std::string code =
        "const value = await (async () => {\n" + body.get<std::string>() +
        "\n})();\nreturn value === undefined ? 'null' : JSON.stringify(value) ?? 'null';";
    webkit_web_view_call_async_javascript_function(view, code.c_str(), -1, nullptr, nullptr,
                                                   nullptr, nullptr, on_result, request);
  }
}

void read_next(Request* request) {
  g_data_input_stream_read_line_async(request->lines, G_PRIORITY_DEFAULT, nullptr, on_line,
                                      request);
}

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer) {
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  auto* request =
      new Request{G_SOCKET_CONNECTION(g_object_ref(connection)), g_data_input_stream_new(in)};
  g_buffered_input_stream_set_buffer_size(G_BUFFERED_INPUT_STREAM(request->lines), 1 << 20);
  read_next(request);
  return TRUE;
}

// A socket at the path that nothing listens on is what a killed run left.
bool is_stale_socket(const char* path) {
  struct stat st {};
  if (lstat(path, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  const int probe = socket(AF_UNIX, SOCK_STREAM, 0);
  if (probe < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  const bool answered = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(probe);
  return !answered;
}

// Made 0600 between bind and listen, before anyone can connect: the umask is
// the whole process's, and other threads create files meanwhile.
GSocket* listen_privately(const char* path, GError** error) {
  GSocket* socket =
      g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, error);
  if (!socket) return nullptr;
  GSocketAddress* address = g_unix_socket_address_new(path);
  const bool bound = g_socket_bind(socket, address, FALSE, error);
  g_object_unref(address);
  if (bound && chmod(path, S_IRUSR | S_IWUSR) != 0) {
    g_set_error(error, G_IO_ERROR, g_io_error_from_errno(errno), "chmod %s: %s", path,
                std::strerror(errno));
    unlink(path);
  } else if (bound && g_socket_listen(socket, error)) {
    return socket;
  }
  g_object_unref(socket);
  return nullptr;
}

// The path of the socket this program made, removed at its exit.
struct ChannelFile {
  std::string path;
  ~ChannelFile() {
    if (!path.empty()) unlink(path.c_str());
  }
};
ChannelFile channel_file;

gboolean open_channel(gpointer) {
  const char* path = std::getenv("LECTARO_TEST_SOCKET");
  if (!path || !*path) return G_SOURCE_REMOVE;
  if (is_stale_socket(path)) unlink(path);
  GError* error = nullptr;
  GSocket* socket = listen_privately(path, &error);
  GSocketService* service = g_socket_service_new();
  if (socket) channel_file.path = path;
  if (!socket ||
      !g_socket_listener_add_socket(G_SOCKET_LISTENER(service), socket, nullptr, &error)) {
    g_printerr("lectaro test channel: %s\n", error->message);
    g_clear_error(&error);
  }
  if (socket) g_object_unref(socket);
  g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), nullptr);
  g_socket_service_start(service);
  return G_SOURCE_REMOVE;
}

// Runs once the main loop turns, after the host has created its windows.
const guint kOpened = g_idle_add(open_channel, nullptr);

}  // namespace
