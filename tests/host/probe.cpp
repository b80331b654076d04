// A small application on the window host, driven by host_window_test:
// commands on stdin, what happens on stdout, one line each.

#include <brotli/encode.h>
#include <gdk/gdk.h>
#include <glib.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/builder.h"

using namespace lectaro;
using namespace lectaro::host;

namespace {

// Keeps a page path and its compressed bytes together. The Asset is built from this entry's own
// members only once the entry sits in the table.
struct StoredAsset {
  std::string path;
  std::vector<unsigned char> brotli;
  Asset asset;
};

// A function-local static, filled by load_assets before builder.run and searched by find_asset.
std::vector<StoredAsset>& asset_table() {
  static std::vector<StoredAsset> table;
  return table;
}

// Used as config.assets. It compares paths exactly, scanning the table in order, and returns
// nullptr for any path it does not hold.
const Asset* find_asset(std::string_view path) {
  for (const StoredAsset& a : asset_table())
    if (a.path == path) return &a.asset;
  return nullptr;
}

// The buffer is sized to Brotli's worst-case bound plus 16 bytes. size goes in as that capacity
// and comes back as the written length, which resize then keeps.
std::vector<unsigned char> compress(const std::string& bytes) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
  size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                        reinterpret_cast<const uint8_t*>(bytes.data()), &size, out.data());
  out.resize(size);
  return out;
}

// Each pair maps a URL path to a file name inside folder. The file is read whole in binary mode
// and stored compressed.
void load_assets(const std::string& folder) {
  const char* files[][2] = {{"/index.html", "index.html"},
                            {"/assets/probe.js", "probe.js"},
                            {"/assets/style.css", "style.css"},
                            {"/assets/big.js", "big.js"}};
  auto& table = asset_table();
  // Reserving room for all four entries keeps them from moving while the table grows.
  table.reserve(std::size(files));
  for (auto& [key, file] : files) {
    std::ifstream in(folder + "/" + file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    table.push_back(StoredAsset{key, compress(bytes.str()), {}});
    // Set after push_back so the Asset is built from the members stored in the table, not from the
    // temporary.
    table.back().asset = Asset{table.back().path, table.back().brotli};
  }
}

// std::endl flushes, so whoever reads stdout gets each line as soon as it is said.
void say(const std::string& line) { std::cout << line << std::endl; }

// The label goes into the start page's query string and the title. floating turns on both
// always-on-top and all-workspaces; main passes true for "main" only.
WindowDef window_def(std::string label, bool floating) {
  WindowDef def;
  def.label = label;
  def.start_page = "index.html?" + label;
  def.title = "Probe " + label;
  def.width = 1000;
  def.height = 620;
  def.min_width = 420;
  def.min_height = 260;
  def.transparent = true;
  def.decorations = false;
  def.always_on_top = floating;
  def.all_workspaces = floating;
  return def;
}

// "report" prints the caller's label and the arguments as JSON, then replies null. "echo" replies
// with the arguments, "fail" with an Error, and anything else gets command_not_found.
Reply handle(App&, Window& caller, std::string_view command, const nlohmann::json& args) {
  if (command == "report") {
    say("report " + caller.label() + " " + args.dump());
    return nlohmann::json(nullptr);
  }
  if (command == "echo") return args;
  if (command == "fail") return Error{"failure on request"};
  return command_not_found(command);
}

// Set at the start of main; on_shortcut compares against it to say whether it runs on that thread.
std::thread::id main_thread;

// Prints one line, for example "shortcut pressed <modifiers> KeyP main", with the modifiers as a
// decimal number.
void on_shortcut(App&, const Shortcut& s, ShortcutState state) {
  say(std::string("shortcut ") + (state == ShortcutState::Pressed ? "pressed " : "released ") +
      std::to_string(s.modifiers) + " " + s.code + " " +
      (std::this_thread::get_id() == main_thread ? "main" : "other"));
}

// "emit <name> <json>", "emit-thread <name> <json>", "ignore <label> <0|1>".
void obey(App& app, const std::string& line) {
  // "emit ui:ping {"a":1}" yields verb "emit", first "ui:ping" and rest {"a":1}; the leading
  // whitespace before rest is skipped.
  std::istringstream words(line);
  std::string verb, first;
  words >> verb >> first;
  std::string rest;
  std::getline(words >> std::ws, rest);
  if (verb == "emit" || verb == "emit-thread") {
    // With no callback and exceptions off, bad JSON gives a discarded value instead of throwing.
    const auto payload = nlohmann::ordered_json::parse(rest, nullptr, false);
    if (payload.is_discarded()) {
      say("emit-error event " + first + ": payload is not JSON");
    } else if (verb == "emit") {
      if (Status s = app.event_sender()->emit(first, payload); !s) say("emit-error " + s.error());
    } else {
      // The thread is joined at once, so the captured references to first and payload stay valid.
      // The emit status is dropped.
      std::thread([&, events = app.event_sender()] { (void)events->emit(first, payload); }).join();
    }
  } else if (verb == "ignore") {
    Window* w = app.window(first);
    // An unknown label yields the "no window" error. Only "1" turns click-through on; any other
    // text turns it off.
    Status s = w ? w->set_ignore_cursor_events(rest == "1") : Status(Error{"no window"});
    // The test clicks as soon as it reads the answer: the X server must hold the new shape by then.
    gdk_display_sync(gdk_display_get_default());
    say(s ? "ignore ok" : "ignore-error " + s.error());
  }
}

void watch_stdin(App& app) {
  // Watches file descriptor 0 for input or hang-up.
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(
      in, GIOCondition(G_IO_IN | G_IO_HUP),
      [](GIOChannel* channel, GIOCondition, gpointer data) -> gboolean {
        gchar* line = nullptr;
        gsize length = 0;
        // On end of file, error or a non-normal read, the watch removes itself and stdin is no
        // longer read.
        if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL)
          return G_SOURCE_REMOVE;
        // length counts the line terminator, so one character is dropped. An empty read gives an
        // empty command.
        obey(*static_cast<App*>(data), std::string(line, length ? length - 1 : 0));
        g_free(line);
        return G_SOURCE_CONTINUE;
      },
      &app);
}

}  // namespace

// Expects exactly one argument, the page folder. It exits with 2 on wrong usage, 1 when the run
// fails and 0 otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: host_probe <page folder>\n";
    return 2;
  }
  // Recorded before anything else runs, so every shortcut callback compares against the main
  // thread.
  main_thread = std::this_thread::get_id();
  load_assets(argv[1]);

  AppConfig config;
  config.identity = {"lectaro-probe", "0.0.1", "org.example.probe", "Probe"};
  // Three windows; only "main" floats on top and on all workspaces.
  config.windows = {window_def("stranger", false), window_def("side", false),
                    window_def("main", true)};
  // 16 × 16 pixels × 4 bytes gives 1024 bytes, each set to 0x80.
  static const std::vector<unsigned char> icon(16 * 16 * 4, 0x80);
  config.icon = {16, 16, icon};
  config.assets = find_asset;
  // "main" gets listening and dragging; the "si*e" key gets listening only. "stranger" has no
  // entry here.
  config.grants = {{"main", {"event.listen", "window.start_dragging"}}, {"si*e", {"event.listen"}}};

  Builder builder;
  // Setup watches stdin, installs global shortcuts and registers Super+Shift+KeyP, returning the
  // first failure. "setup done" is printed only after all three succeed.
  builder.on_command(handle).setup([](App& app) -> Status {
    watch_stdin(app);
    if (Status s =
            app.add_global_shortcuts(on_shortcut, [](App&, const Shortcut&, const Status&) {});
        !s)
      return s;
    if (Status s = app.global_shortcuts()->register_shortcut({kSuper | kShift, "KeyP"}); !s)
      return s;
    say("setup done");
    return Ok{};
  });
  const auto status = builder.run(std::move(config));
  if (!status) {
    std::cerr << status.error() << "\n";
    return 1;
  }
  return 0;
}
