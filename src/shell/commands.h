#pragma once
// The page's five commands: model_status, start_listening, stop_listening,
// set_click_through and set_always_on_top.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "asr/listening.h"
#include "host/app.h"
#include "shell/app_state.h"

namespace lectaro {

// How start_listening begins a run; the program's asr::Listener::start.
using StartRun = std::function<asr::RunningFlag(std::int32_t num_threads, asr::EventSink sink)>;

// Runs one page call to completion on the main thread. A name that is none of
// the five, exactly, is refused with the host's not-found error.
host::Reply handle_command(host::App& app, AppState& state, host::Window& caller,
                           std::string_view command, const nlohmann::json& args,
                           const StartRun& start_run);

// A page loaded anew knows nothing of the run its predecessor started, so
// the run ends as stop_listening ends it: the page and the microphone agree.
void on_page_load(AppState& state);

// A page whose process has ended can stop nothing any more: its run ends
// before the page is loaded again.
void on_page_ended(AppState& state);

// Turns a listening run's events into "asr:hypothesis", "asr:vad" and
// "asr:error" for every page. Called on the run's worker thread; it owns
// the sender and the lease, which go when the worker lets it go.
asr::EventSink make_event_sink(std::shared_ptr<host::EventSender> pages, SinkLeases::Lease lease);

// At the program's end: stops the held run and waits until every run's
// worker has ended, or until the deadline; false when one is still going.
bool end_listening(AppState& state, std::chrono::steady_clock::time_point deadline);

}  // namespace lectaro
