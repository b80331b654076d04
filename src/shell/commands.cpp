/*
 * Each page command is matched to a handler by its exact name, and the handler returns a JSON
 * reply or its own failure. Listening runs go through one slot in the shared state.
 * start_listening fills it under its mutex. end_held_run empties it and clears the run's flag, and
 * stop_listening, the page hooks and end_listening all go through end_held_run. Each run's event
 * sink carries a lease from sink_leases, so end_listening can wait for every worker once the slot
 * is empty. set_click_through is refused while the toggle shortcut is not held.
 */
#include "shell/commands.h"

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "asr/model_dir.h"
#include "asr/utf8.h"
#include "shell/shortcut.h"

namespace lectaro {
namespace {

using nlohmann::json;

// Passed to start_run as the thread count for every run.
constexpr std::int32_t kRecognizerThreads = 2;

host::Reply model_status() {
  auto dir = asr::model_dir();
  if (!dir) return dir.failure();
  // A JSON string holds only UTF-8; the path is the bytes of HOME.
  return json(asr::replace_invalid_utf8(dir.value()));
}

host::Reply start_listening(host::App& app, AppState& state, const StartRun& start_run) {
  // Holding the lock across the check and start_run makes the check and the fill one step with
  // respect to end_held_run.
  std::lock_guard lock(state.listening.mutex);
  auto& slot = state.listening.running;
  // A flag that reads false belongs to a run that ended on a set-up failure.
  if (slot && (*slot)->load(std::memory_order_relaxed)) return json();
  // The lease is taken inside the slot's lock, in the order AppState sets: the slot's mutex first,
  // then the count's.
  auto sink = make_event_sink(app.event_sender(), state.sink_leases.take());
  // Overwriting the slot drops any previous flag without storing to it.
  slot = start_run(kRecognizerThreads, std::move(sink));
  return json();
}

void end_held_run(AppState& state) {
  std::optional<asr::RunningFlag> taken;
  {
    std::lock_guard lock(state.listening.mutex);
    // The flag is swapped out under the lock and stored to after it, so a second caller finds the
    // slot empty and ending twice does nothing more.
    taken.swap(state.listening.running);
  }
  if (taken) (*taken)->store(false, std::memory_order_relaxed);
}

host::Reply stop_listening(AppState& state) {
  end_held_run(state);
  return json();
}

host::Reply set_click_through(host::App& app, AppState& state, host::Window& caller, bool enabled) {
  // With clicks passing through, the shortcut is the only way back.
  if (enabled) {
    // This is checked before the window changes, so a refusal leaves the window and
    // state.click_through as they were.
    if (Status held = toggle_shortcut_held(app); !held)
      return Error{"click-through needs its shortcut to turn it off again, and that is off: " +
                   held.error()};
  }
  if (auto done = caller.set_ignore_cursor_events(enabled); !done) return done.failure();
  // The setting is stored only after the window accepted it; a failure returns before the state or
  // the pages change.
  state.click_through.store(enabled, std::memory_order_relaxed);
  (void)app.event_sender()->emit("ui:click-through", enabled);
  return json();
}

host::Reply set_always_on_top(host::Window& caller, bool enabled) {
  if (auto done = caller.set_always_on_top(enabled); !done) return done.failure();
  return json();
}

}  // namespace

host::Reply handle_command(host::App& app, AppState& state, host::Window& caller,
                           std::string_view command, const json& args, const StartRun& start_run) {
  if (command == "model_status") return model_status();
  if (command == "start_listening") return start_listening(app, state, start_run);
  if (command == "stop_listening") return stop_listening(state);
  // Both commands take one boolean "enabled"; a bad argument returns bool_argument's failure
  // before any window is touched.
  if (command == "set_click_through" || command == "set_always_on_top") {
    const auto enabled = host::bool_argument(command, args, "enabled");
    if (!enabled) return enabled.failure();
    return command == "set_click_through" ? set_click_through(app, state, caller, enabled.value())
                                          : set_always_on_top(caller, enabled.value());
  }
  return host::command_not_found(command);
}

void on_page_load(AppState& state) { end_held_run(state); }

void on_page_ended(AppState& state) { end_held_run(state); }

asr::EventSink make_event_sink(std::shared_ptr<host::EventSender> pages, SinkLeases::Lease lease) {
  // The sink owns pages and lease by move, so the lease is returned only when the last copy of
  // this sink is destroyed.
  return [pages = std::move(pages), lease = std::move(lease)](asr::AsrEvent event) {
    std::visit(
        [&pages](const auto& e) {
          using Kind = std::decay_t<decltype(e)>;
          // Hypothesis and Vad each have a branch; any other event kind is sent as "asr:error"
          // from its message field.
          if constexpr (std::is_same_v<Kind, asr::Hypothesis>) {
            (void)pages->emit("asr:hypothesis", asr::to_json(e));
          } else if constexpr (std::is_same_v<Kind, asr::Vad>) {
            (void)pages->emit("asr:vad", e.speaking);
          } else {
            // The texts of a failed set-up may carry a path from HOME or the audio library's bytes.
            (void)pages->emit("asr:error", asr::replace_invalid_utf8(e.message));
          }
        },
        event);
  };
}

bool end_listening(AppState& state, std::chrono::steady_clock::time_point deadline) {
  (void)stop_listening(state);
  // This waits on the leases of every run, including ones stopped earlier, not only the one just
  // ended.
  return state.sink_leases.wait_all_returned(deadline);
}

}  // namespace lectaro
