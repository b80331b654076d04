#include "shell/run.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "host/host.h"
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

[[noreturn]] void die(int status, const char* message, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", message, detail.c_str());
  std::exit(status);
}

}  // namespace

context::Context make_context(ContextBuilder build) {
  ContextJob job{build, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStackBytes);
  pthread_t thread;
  const int created = pthread_create(&thread, &attr, context_thread_body, &job);
  pthread_attr_destroy(&attr);
  if (created != 0) die(EXIT_FAILURE, "unable to create thread with 8MiB stack", std::strerror(created));
  pthread_join(thread, nullptr);

  if (!job.result->ok()) {
    die(kContextFailedExitStatus, "the generated application context failed during its creation",
        job.result->error());
  }
  return std::move(*job.result).value();
}

void run() {
  auto state = std::make_shared<AppState>();
  host::Builder builder;
  builder.manage(state)
      .setup(on_setup)
      .invoke_handler([](host::App& app, host::Window& caller, std::string_view command,
                         const nlohmann::json& args) { return handle_command(app, caller, command, args); })
      .on_page_load(on_page_load);
  context::Context context = make_context(context::build_context);
  if (auto ran = builder.run(std::move(context.host)); !ran) {
    die(EXIT_FAILURE, "error while running the lectaro application", ran.error());
  }
  // The libraries' static objects go at exit: no worker may still decode then.
  if (!end_listening(*state, std::chrono::steady_clock::now() + kWorkerEndWait)) {
    std::fprintf(stderr, "lectaro: a recognition worker did not end in time; leaving without cleanup\n");
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
  }
  std::exit(EXIT_SUCCESS);
}

}  // namespace lectaro
