/*
 * Implements the host's own facilities, each a function from the calling window, its JSON
 * arguments and the start-up facts to a reply, listed by name in a fixed table. find_facility
 * looks a name up by a linear scan of that table; check_grant separately decides whether the
 * caller's label is granted it. Window operations hand their Status to done, which turns success
 * into a JSON null reply and passes a failure on.
 */
#include "host/facilities.h"

#include <string>

#include "host/grants.h"
#include "host/page_data.h"

namespace lectaro::host {

namespace {

Result<bool> flag_argument(std::string_view facility, const nlohmann::json& args) {
  // Errors name the command with the host: prefix the page used, and the flag is read from the key
  // "enabled".
  return bool_argument("host:" + std::string(facility), args, "enabled");
}

Reply done(const Status& status) {
  if (!status) return status.failure();
  return nlohmann::json(nullptr);
}

Reply listen(WebviewWindow& caller, const nlohmann::json& args, const HostFacts&) {
  auto it = args.find("event");
  if (it == args.end())
    return invalid_argument("host:event.listen", "event", "missing required key event");
  if (!it->is_string()) return invalid_argument("host:event.listen", "event", "expected a string");
  // Only subscribed windows are sent an event later, so this is what makes the page receive it.
  caller.subscribe(it->get<std::string>());
  return nlohmann::json(nullptr);
}

Reply start_dragging(WebviewWindow& caller, const nlohmann::json&, const HostFacts&) {
  return done(caller.start_dragging());
}

Reply set_always_on_top(WebviewWindow& caller, const nlohmann::json& args, const HostFacts&) {
  Result<bool> on = flag_argument("window.set_always_on_top", args);
  if (!on) return on.failure();
  return done(caller.set_always_on_top(on.value()));
}

Reply set_ignore_cursor_events(WebviewWindow& caller, const nlohmann::json& args,
                               const HostFacts&) {
  Result<bool> ignore = flag_argument("window.set_ignore_cursor_events", args);
  if (!ignore) return ignore.failure();
  return done(caller.set_ignore_cursor_events(ignore.value()));
}

Reply set_focus(WebviewWindow& caller, const nlohmann::json&, const HostFacts&) {
  return done(caller.set_focus());
}

// null when the page's local storage keeps a script of `bytes` on disk now, else why it does not.
Reply storage_check(WebviewWindow&, const nlohmann::json& args, const HostFacts& facts) {
  constexpr std::string_view kName = "host:storage.check";
  auto it = args.find("bytes");
  if (it == args.end()) return invalid_argument(kName, "bytes", "missing required key bytes");
  // Only unsigned JSON integers pass: negative numbers, fractions and values above kMaxStoredBytes
  // are all refused.
  if (!it->is_number_unsigned() || it->get<std::uint64_t>() > kMaxStoredBytes)
    return invalid_argument(kName, "bytes",
                            "expected a whole number up to " + std::to_string(kMaxStoredBytes));
  // A reason here is a successful reply carrying the text, not an error: the answer is null or why
  // not.
  if (!facts.page_data_kept) return nlohmann::json(facts.page_data_kept.error());
  if (Status room = prove_room(facts.data_folder, it->get<std::uint64_t>()); !room)
    return nlohmann::json(room.error());
  return nlohmann::json(nullptr);
}

// Names here carry no host: prefix, the same form the grants list.
constexpr Facility kFacilities[] = {
    {"event.listen", listen},
    {"window.start_dragging", start_dragging},
    {"window.set_always_on_top", set_always_on_top},
    {"window.set_ignore_cursor_events", set_ignore_cursor_events},
    {"window.set_focus", set_focus},
    {"storage.check", storage_check},
};

}  // namespace

const Facility* find_facility(std::string_view name) {
  for (const Facility& f : kFacilities)
    if (f.name == name) return &f;
  return nullptr;
}

Status check_grant(const std::vector<Grant>& grants, const WebviewWindow& caller,
                   std::string_view facility) {
  // A refusal reads, for example, "host:window.set_focus not allowed on window main: no grant for
  // it".
  if (is_granted(grants, caller.label(), facility)) return Ok{};
  return Error{"host:" + std::string(facility) + " not allowed on window " + caller.label() +
               ": no grant for it"};
}

}  // namespace lectaro::host
