#include "context/context.h"

#include "context/assets.h"
#include "context/label_pattern.h"
#include "context/window_icon.h"

namespace lectaro::context {
namespace {

host::Identity identity() {
  return {.name = "lectaro",
          .version = LECTARO_VERSION,
          .identifier = "com.tavrik.lectaro",
          .title = "Lectaro"};
}

host::WindowDef main_window() {
  return {
      .label = kMainWindow,
      .start_page = LECTARO_START_PAGE,
      .title = "Lectaro",
      .width = 1000,
      .height = 620,
      .min_width = 420,
      .min_height = 260,
      .transparent = true,
      .decorations = false,
      .always_on_top = true,
      .all_workspaces = true,
  };
}

// The page listens to events, drags the window and asks whether its script
// can be kept; the other window operations are granted too, though the page
// goes through our own commands for them.
Result<host::Grant> main_window_grant() {
  auto pattern = parse_label_pattern(kMainWindow);
  if (!pattern) return pattern.failure();
  return host::Grant{
      .label_pattern = std::move(pattern).value(),
      .commands = {"event.listen", "window.start_dragging", "window.set_always_on_top",
                   "window.set_ignore_cursor_events", "window.set_focus", "storage.check"},
  };
}

}  // namespace

Result<Context> build_context() {
  host::Identity id = identity();
  auto version = parse_semver(id.version);
  if (!version) return version.failure();
  auto grant = main_window_grant();
  if (!grant) return grant.failure();
  return Context{
      .host =
          {
              .identity = std::move(id),
              .windows = {main_window()},
              .icon = {.width = kWindowIconSize,
                       .height = kWindowIconSize,
                       .rgba = kWindowIconRgba},
              .assets = find_asset,
              .grants = {std::move(grant).value()},
          },
      .version = std::move(version).value(),
  };
}

}  // namespace lectaro::context
