#pragma once
// Builds the application from its configuration and hooks and runs its
// event loop on the calling thread, which becomes the main thread.

#include <memory>
#include <string>

#include "common/result.h"
#include "host/app.h"
#include "host/config.h"

namespace lectaro::host {

// Why the application could not run, or why its setup hook ended it.
struct RunError {
  std::string message;  // after a failed setup hook: "Failed to setup app: <its text>"
  bool in_setup = false;
};

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  Builder& setup(SetupHook hook);
  Builder& on_command(CommandHandler handler);
  Builder& on_page_load(PageLoadHook hook);
  Builder& on_page_ended(PageEndedHook hook);

  // Creates the windows and runs the event loop until the application quits:
  // by its keys or menu, by closing its last window, or on SIGTERM, SIGINT or
  // SIGHUP. Each way first lets the pages take the keys they were given. A
  // failing setup hook quits it too, and run returns its error.
  Result<Ok, RunError> run(AppConfig config);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lectaro::host
