#include "shell/commands.h"

#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "asr/model_dir.h"

namespace lectaro {
namespace {

using nlohmann::json;

constexpr std::int32_t kRecognizerThreads = 2;

std::string json_bool(bool value) { return value ? "true" : "false"; }

// A JSON string can only hold UTF-8; a path or message may not be.
std::string json_string(const std::string& text) {
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<bool> enabled_argument(std::string_view command, const json& args) {
  if (!args.is_object()) {
    return host::invalid_argument(command, "enabled", "the arguments are not an object");
  }
  const auto it = args.find("enabled");
  if (it == args.end()) {
    return host::invalid_argument(command, "enabled", "missing required key enabled");
  }
  if (!it->is_boolean()) {
    return host::invalid_argument(command, "enabled",
                                  std::string("invalid type: ") + it->type_name() + ", expected a boolean");
  }
  return it->get<bool>();
}

host::Reply model_status() {
  auto dir = asr::model_dir();
  if (!dir) return Error{dir.error()};
  return json::parse(json_string(dir.value()));
}

host::Reply start_listening(host::App& app, AppState& state, const StartRun& start_run) {
  std::lock_guard lock(state.listening.mutex);
  auto& slot = state.listening.running;
  // A flag that reads false belongs to a run that ended on a set-up failure.
  if (slot && (*slot)->load(std::memory_order_relaxed)) return json();
  slot = start_run(kRecognizerThreads, make_event_sink(app.event_sender(), state.sinks.take()));
  return json();
}

void end_held_run(AppState& state) {
  std::optional<asr::RunningFlag> taken;
  {
    std::lock_guard lock(state.listening.mutex);
    taken.swap(state.listening.running);
  }
  if (taken) (*taken)->store(false, std::memory_order_relaxed);
}

host::Reply stop_listening(AppState& state) {
  end_held_run(state);
  return json();
}

host::Reply set_click_through(host::App& app, host::Window& caller, bool enabled) {
  if (auto done = caller.set_ignore_cursor_events(enabled); !done) return Error{done.error()};
  app.state<AppState>().click_through.store(enabled, std::memory_order_relaxed);
  (void)app.emit("ui:click-through", json_bool(enabled));
  return json();
}

host::Reply set_always_on_top(host::Window& caller, bool enabled) {
  if (auto done = caller.set_always_on_top(enabled); !done) return Error{done.error()};
  return json();
}

}  // namespace

host::Reply handle_command(host::App& app, host::Window& caller, std::string_view command,
                           const json& args, const StartRun& start_run) {
  if (command == "model_status") return model_status();
  if (command == "start_listening") return start_listening(app, app.state<AppState>(), start_run);
  if (command == "stop_listening") return stop_listening(app.state<AppState>());
  if (command == "set_click_through" || command == "set_always_on_top") {
    const auto enabled = enabled_argument(command, args);
    if (!enabled) return Error{enabled.error()};
    return command == "set_click_through" ? set_click_through(app, caller, enabled.value())
                                          : set_always_on_top(caller, enabled.value());
  }
  return host::command_not_found(command);
}

void on_page_load(host::App& app) { end_held_run(app.state<AppState>()); }

asr::EventSink make_event_sink(std::shared_ptr<host::EventSender> pages, SinkLeases::Lease lease) {
  return [pages = std::move(pages), lease = std::move(lease)](asr::AsrEvent event) {
    std::visit(
        [&pages](const auto& e) {
          using Kind = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<Kind, asr::Hypothesis>) {
            (void)pages->emit("asr:hypothesis", asr::to_json(e));
          } else if constexpr (std::is_same_v<Kind, asr::Vad>) {
            (void)pages->emit("asr:vad", json_bool(e.speaking));
          } else {
            (void)pages->emit("asr:error", json_string(e.message));
          }
        },
        event);
  };
}

bool end_listening(AppState& state, std::chrono::steady_clock::time_point deadline) {
  (void)stop_listening(state);
  return state.sinks.wait_all_returned(deadline);
}

}  // namespace lectaro
