#pragma once
// What the window host is built from: the application's identity, its
// windows, its icon, its embedded page and the grants of its own facilities.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lectaro::host {

struct Identity {
  std::string name;        // lectaro
  std::string version;     // semantic version text
  std::string identifier;  // reverse-domain form
  std::string title;       // display title
};

struct WindowDef {
  std::string label;
  std::string start_page;  // path within the embedded assets, e.g. "index.html"
  std::string title;
  int width = 0, height = 0;          // initial inner size, logical pixels
  int min_width = 0, min_height = 0;  // 0: no minimum
  bool transparent = false;
  bool decorations = true;
  bool always_on_top = false;
  bool all_workspaces = false;
};

// One embedded page file, compressed with brotli.
struct Asset {
  std::string_view path;  // "/index.html", "/assets/…"
  std::span<const unsigned char> brotli;
};

// Finds the asset for a path, or nullptr.
using AssetLookup = const Asset* (*)(std::string_view path);

// Grants a window whose label the pattern matches (and which shows our own
// content, never a remote page) the use of some host facilities by name.
// A pattern is a label in which '*' stands for any run of characters.
// Commands are the facility names without their "host:" prefix:
// "event.listen", "window.start_dragging", "window.set_always_on_top",
// "window.set_ignore_cursor_events", "window.set_focus", "storage.check".
struct Grant {
  std::string label_pattern;
  std::vector<std::string> commands;
};

struct Icon {
  int width = 0, height = 0;
  std::span<const unsigned char> rgba;  // width * height * 4 bytes
};

struct AppConfig {
  Identity identity;
  std::vector<WindowDef> windows;
  Icon icon;
  AssetLookup assets = nullptr;
  std::vector<Grant> grants;
};

}  // namespace lectaro::host
