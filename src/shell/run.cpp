#include "shell/run.h"

#include <pthread.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "host/builder.h"
#include "host/inspector.h"
#include "shell/app_state.h"
#include "shell/commands.h"
#include "shell/shortcut.h"

namespace lectaro {
namespace {

// A stopped worker ends within a pass and one poll interval, but one still
// setting up loads its model first.
constexpr auto kWorkerEndWait = std::chrono::seconds(5);

struct ContextJob {
  ContextBuilder build;
  std::optional<Result<context::Context>> result;
};

void* context_thread_body(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  pthread_setname_np(pthread_self(), kContextThreadName);
  job->result.emplace(job->build());
  return nullptr;
}

}  // namespace

Result<context::Context, Fatal> make_context(ContextBuilder build) {
  ContextJob job{build, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStackBytes);
  pthread_t thread;
  const int created = pthread_create(&thread, &attr, context_thread_body, &job);
  pthread_attr_destroy(&attr);
  if (created != 0) {
    return Fatal{std::string("unable to create thread with 8MiB stack: ") + std::strerror(created)};
  }
  pthread_join(thread, nullptr);

  if (!job.result->ok()) {
    return Fatal{
        "the generated application context failed during its creation: " + job.result->error(),
        kContextFailedExitStatus};
  }
  return std::move(*job.result).value();
}

Result<Ending, Fatal> run() {
#ifndef LECTARO_TEST_CHANNEL
  // Anyone who reached the inspector's port could drive the page, its microphone included.
  host::clear_inspector_variables();
#endif
  // Outlives the event loop, the only place its handlers run.
  AppState state;
  const asr::Listener listener;
  const StartRun start_run = [&listener](std::int32_t num_threads, asr::EventSink sink) {
    return listener.start(num_threads, std::move(sink));
  };
  host::Builder builder;
  builder.setup([&state](host::App& app) { return on_setup(app, state); })
      .on_command([&state, &start_run](host::App& app, host::Window& caller,
                                       std::string_view command, const nlohmann::json& args) {
        return handle_command(app, state, caller, command, args, start_run);
      })
      .on_page_load([&state](host::App&) { on_page_load(state); })
      .on_page_ended([&state](host::App&) { on_page_ended(state); });
  auto context = make_context(context::build_context);
  if (!context) return context.failure();
  if (auto ran = builder.run(std::move(context).value().host); !ran) {
    if (ran.failure().in_setup) return Fatal{ran.error()};
    return Fatal{"error while running the lectaro application: " + ran.error()};
  }
  // The libraries' static objects go at exit: no worker may still decode then.
  if (!end_listening(state, std::chrono::steady_clock::now() + kWorkerEndWait)) {
    return Ending::WithoutCleanup;
  }
  return Ending::Normally;
}

}  // namespace lectaro
