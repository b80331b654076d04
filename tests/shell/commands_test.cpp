/*
 * Tests handle_command, the shell's page commands, against FakeApp and FakeWindow. Each test calls
 * a command with JSON arguments and checks four things: the reply, the calls the window recorded,
 * the events the app emitted and the AppState it left. FakeStart takes the place of starting a
 * recognition run. It records each run and hands back a fresh shared flag, so a test can see which
 * run the listening slot holds and can end a run by clearing its flag. Further tests drive
 * on_page_load, on_setup and end_listening directly to check how they work with the commands.
 */
#include "shell/commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_host.h"
#include "shell/shortcut.h"

namespace lectaro {
namespace {

using nlohmann::json;
using testing::FakeApp;
using testing::FakeWindow;
using Events = std::vector<FakeApp::Event>;

// Stands in for the program's Listener::start: hands out a fresh flag per run and keeps the sink.
struct FakeStart {
  // Holds the thread count asked for, the flag handed back (shared with whatever holds the slot)
  // and the sink given to the run.
  struct Run {
    std::int32_t num_threads;
    asr::RunningFlag flag;
    asr::EventSink sink;
  };
  std::vector<Run> runs;

  // The returned callable captures this, so the FakeStart must outlive every call. Each call adds
  // one run whose flag starts out true.
  StartRun function() {
    return [this](std::int32_t num_threads, asr::EventSink sink) {
      auto flag = std::make_shared<std::atomic<bool>>(true);
      runs.push_back({num_threads, flag, std::move(sink)});
      return flag;
    };
  }
};

class CommandsTest : public ::testing::Test {
 protected:
  // The fixture's window is added to the app before each test runs.
  CommandsTest() { app.add_window(window); }

  // Goes through the fixture's window and its FakeStart, so the runs it starts land in start.runs.
  host::Reply call(std::string_view command, const json& args = json::object()) {
    return handle_command(app, app.app_state(), window, command, args, start.function());
  }
  // The running flag held by the app state; it is empty when nothing is listening.
  const std::optional<asr::RunningFlag>& slot() { return app.app_state().listening.running; }

  FakeApp app;
  FakeWindow window;
  FakeStart start;
};

// Variations in case, surrounding whitespace, prefixes, the empty name and permission names must
// all fail with the exact command_not_found message. None of them may touch the window, start a
// run or emit an event.
TEST_F(CommandsTest, NamesAreMatchedExactly) {
  for (const char* name : {"Model_status", "MODEL_STATUS", "model_status ", " start_listening",
                           "start", "stop_listening\n", "setClickThrough", "set_always_on_top_", "",
                           "host:event.listen", "event.listen"}) {
    SCOPED_TRACE(name);
    const auto reply = call(name, {{"enabled", true}});
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), host::command_not_found(name).message);
    EXPECT_TRUE(window.calls.empty());
    EXPECT_TRUE(start.runs.empty());
  }
  EXPECT_TRUE(app.events().empty());
  EXPECT_FALSE(slot().has_value());
}

// Four argument shapes, including an array and null, are accepted alike. After the loop the first
// run is still held, so no further runs start. Stopping then clears the slot and lowers that run's
// flag.
TEST_F(CommandsTest, CommandsWithoutArgumentsIgnoreWhatTheyAreGiven) {
  const std::vector<json> odd_args = {json::object(), json{{"enabled", true}}, json::array(),
                                      json()};
  for (const json& args : odd_args) {
    EXPECT_EQ(call("start_listening", args).value(), json()) << args.dump();
  }
  EXPECT_EQ(start.runs.size(), 1u);  // the first run still holds
  for (const json& args : odd_args) {
    EXPECT_EQ(call("stop_listening", args).value(), json()) << args.dump();
  }
  EXPECT_FALSE(slot().has_value());
  EXPECT_FALSE(start.runs[0].flag->load());
}

// why is matched as a fragment of the error. The error must also name the key "enabled" and the
// command.
TEST_F(CommandsTest, EnabledMustBeABoolean) {
  struct Case {
    json args;
    const char* why;  // a fragment of the reason
  };
  const std::vector<Case> cases = {
      {json::object(), "missing required key"},
      {{{"Enabled", true}}, "missing required key"},
      {{{"enabled", "true"}}, "invalid type: string"},
      {{{"enabled", 1}}, "invalid type: number"},
      {{{"enabled", nullptr}}, "invalid type: null"},
      {{{"enabled", json::array({true})}}, "invalid type: array"},
      {json::array({true}), "not an object"},
      {json(true), "not an object"},
  };
  // Preset to true so the test can show that a rejected set_click_through leaves the stored state
  // alone.
  app.app_state().click_through = true;
  for (const char* command : {"set_click_through", "set_always_on_top"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(command) + " " + c.args.dump());
      const auto reply = call(command, c.args);
      ASSERT_FALSE(reply.ok());
      EXPECT_NE(reply.error().find("enabled"), std::string::npos);
      EXPECT_NE(reply.error().find(command), std::string::npos);
      EXPECT_NE(reply.error().find(c.why), std::string::npos) << reply.error();
    }
  }
  EXPECT_TRUE(window.calls.empty());
  EXPECT_TRUE(app.events().empty());
  EXPECT_TRUE(app.app_state().click_through);
}

// Points HOME at a folder for each process. SetUp only saves the old HOME; the test sets HOME
// itself. TearDown deletes the folder and then restores HOME, or unsets it if it had none.
class ModelStatusTest : public CommandsTest {
 protected:
  void SetUp() override {
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    // The process id in the name keeps test processes that run at once from sharing the folder.
    home_ = std::filesystem::temp_directory_path() / ("lectaro-home-" + std::to_string(getpid()));
    std::filesystem::create_directories(home_);
  }
  void TearDown() override {
    std::filesystem::remove_all(home_);
    if (saved_home_) {
      setenv("HOME", saved_home_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  std::filesystem::path model_folder() const {
    return home_ / ".lectaro/models" / LECTARO_MODEL_NAME;
  }

  std::filesystem::path home_;
  std::optional<std::string> saved_home_;
};

// Three steps in one order: no HOME gives "HOME not set"; a HOME without the folder gives the path
// plus a hint; once the folder exists, the reply is the path string.
TEST_F(ModelStatusTest, RepliesWithTheFolderOrWhyNot) {
  unsetenv("HOME");
  EXPECT_EQ(call("model_status").error(), "HOME not set");

  setenv("HOME", home_.c_str(), 1);
  EXPECT_EQ(call("model_status").error(),
            "model not found at " + model_folder().string() + " -- run scripts/fetch-model");

  // Asked anew each time: a folder put in place meanwhile is found.
  std::filesystem::create_directories(model_folder());
  EXPECT_EQ(call("model_status").value(), json(model_folder().string()));
}

// RunFails clears the last run's flag the way a run that ended on its own would; PageLoads calls
// on_page_load. Take {Start, RunFails, Start}: run 0's flag turns false, so the second start
// begins run 1. That gives 2 runs, with the slot holding run 1.
TEST_F(CommandsTest, ListeningSlotFollowsStartAndStop) {
  enum Step { Start, Stop, RunFails, PageLoads };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    size_t runs_started;
    bool slot_holds_last_run;
  };
  const std::vector<Case> cases = {
      {"stop with nothing held", {Stop}, 0, false},
      {"start", {Start}, 1, true},
      {"second start while running", {Start, Start}, 1, true},
      {"stop", {Start, Stop}, 1, false},
      {"start after stop", {Start, Stop, Start}, 2, true},
      {"start after the run failed", {Start, RunFails, Start}, 2, true},
      {"stop after the run failed", {Start, RunFails, Stop}, 1, false},
      {"page loads with nothing held", {PageLoads}, 0, false},
      {"page loads while running", {Start, PageLoads}, 1, false},
      {"start on the page loaded anew", {Start, PageLoads, Start}, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh app and FakeStart for each case, so run counts begin at zero.
    FakeApp fresh_app;
    FakeStart fresh_start;
    auto& listening = fresh_app.app_state().listening.running;
    for (Step step : c.steps) {
      if (step == RunFails) {
        fresh_start.runs.back().flag->store(false);
        continue;
      }
      if (step == PageLoads) {
        on_page_load(fresh_app.app_state());
        continue;
      }
      const auto reply = handle_command(fresh_app, fresh_app.app_state(), window,
                                        step == Start ? "start_listening" : "stop_listening",
                                        json::object(), fresh_start.function());
      EXPECT_EQ(reply.value(), json());
    }
    ASSERT_EQ(fresh_start.runs.size(), c.runs_started);
    // Every run is started with two threads.
    for (const auto& run : fresh_start.runs) EXPECT_EQ(run.num_threads, 2);
    if (c.slot_holds_last_run) {
      ASSERT_TRUE(listening.has_value());
      EXPECT_EQ(*listening, fresh_start.runs.back().flag);
      EXPECT_TRUE(fresh_start.runs.back().flag->load());
    } else {
      EXPECT_FALSE(listening.has_value());
    }
    // Every run but the held one has been told to stop or stopped by itself,
    // and the slot has let go of it.
    for (size_t i = 0; i + (c.slot_holds_last_run ? 1 : 0) < fresh_start.runs.size(); ++i) {
      EXPECT_FALSE(fresh_start.runs[i].flag->load());
      EXPECT_EQ(fresh_start.runs[i].flag.use_count(), 1);
    }
  }
}

// Each kind of run event becomes a page event. A hypothesis carries its to_json payload, VAD
// carries a bare bool, and an error carries a JSON string. In that string, quotes and newlines are
// escaped, and a byte that is not valid UTF-8 is replaced.
TEST_F(CommandsTest, EventSinkTurnsRunEventsIntoPageEvents) {
  ASSERT_TRUE(call("start_listening").ok());
  const asr::EventSink& sink = start.runs.at(0).sink;

  const asr::Hypothesis hypothesis{"xin chào", false, 2345};
  sink(hypothesis);
  sink(asr::Vad{true});
  sink(asr::Vad{false});
  sink(Error{"no input device"});
  sink(Error{"input config: \"bad\"\n"});
  sink(Error{"model not found at /home/\xff"});

  EXPECT_EQ(app.events(), (Events{
                              {"asr:hypothesis", asr::to_json(hypothesis).dump()},
                              {"asr:vad", "true"},
                              {"asr:vad", "false"},
                              {"asr:error", "\"no input device\""},
                              {"asr:error", R"("input config: \"bad\"\n")"},
                              {"asr:error", "\"model not found at /home/\xef\xbf\xbd\""},
                          }));
}

// A failed emission is dropped without stopping the sink; only the event sent after the failure is
// cleared shows up.
TEST_F(CommandsTest, EventSinkIgnoresFailedEmission) {
  ASSERT_TRUE(call("start_listening").ok());
  app.emit_failure = "no page";
  start.runs.at(0).sink(asr::Vad{true});
  app.emit_failure.reset();
  start.runs.at(0).sink(asr::Vad{false});
  EXPECT_EQ(app.events(), (Events{{"asr:vad", "false"}}));
}

// end_listening returns false while any run's sink, or a copy of it, is still alive at the
// deadline. Even so, it clears the slot and lowers the held run's flag.
TEST_F(CommandsTest, EndingWaitsUntilEveryRunHasLetItsSinkGo) {
  // A stopped run that still winds down, and the held one.
  ASSERT_TRUE(call("start_listening").ok());
  ASSERT_TRUE(call("stop_listening").ok());
  ASSERT_TRUE(call("start_listening").ok());
  ASSERT_EQ(start.runs.size(), 2u);

  // The 50 ms deadline gives end_listening room to wait and still give up, since both sinks are
  // alive.
  const auto soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  EXPECT_FALSE(end_listening(app.app_state(), soon));
  EXPECT_FALSE(slot().has_value());
  EXPECT_FALSE(start.runs[1].flag->load());

  start.runs[0].sink = nullptr;
  EXPECT_FALSE(end_listening(app.app_state(), std::chrono::steady_clock::now()));
  // A sink's copies hold the lease together: it is back when the last goes.
  asr::EventSink copy = start.runs[1].sink;
  start.runs[1].sink = nullptr;
  EXPECT_FALSE(end_listening(app.app_state(), std::chrono::steady_clock::now()));
  copy = nullptr;
  EXPECT_TRUE(end_listening(app.app_state(), std::chrono::steady_clock::now()));
}

// In every case the window gets exactly one call, with the requested value. The state changes only
// if that call succeeds, and the event is sent only on success. It is sent even when the value was
// already in force, and the stored state stays even when the event is lost.
TEST_F(CommandsTest, SetClickThrough) {
  struct Case {
    bool before;
    bool enabled;
    std::optional<std::string> window_failure;
    bool emit_fails;
    bool after;
    Events events;
  };
  const std::vector<Case> cases = {
      {false, true, {}, false, true, {{"ui:click-through", "true"}}},
      {true, false, {}, false, false, {{"ui:click-through", "false"}}},
      {true, true, {}, false, true, {{"ui:click-through", "true"}}},  // already in force
      {false, true, {}, true, true, {}},                              // event lost, still stored
      {false, true, "no input shape", false, false, {}},
      {true, false, "no input shape", false, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.before << " -> " << c.enabled << " "
                                      << c.window_failure.value_or("") << c.emit_fails);
    FakeApp fresh_app;
    FakeWindow caller;
    caller.failure = c.window_failure;
    if (c.emit_fails) fresh_app.emit_failure = "no page";
    fresh_app.app_state().click_through = c.before;
    // on_setup installs the shortcuts; without them, enabling is refused before the window is
    // touched.
    ASSERT_TRUE(on_setup(fresh_app, fresh_app.app_state()).ok());

    const auto reply = handle_command(fresh_app, fresh_app.app_state(), caller, "set_click_through",
                                      {{"enabled", c.enabled}}, start.function());

    if (c.window_failure) {
      EXPECT_EQ(reply.error(), *c.window_failure);
    } else {
      EXPECT_EQ(reply.value(), json());
    }
    EXPECT_EQ(caller.calls, std::vector<std::string>{std::string("ignore_cursor_events=") +
                                                     (c.enabled ? "true" : "false")});
    EXPECT_EQ(fresh_app.app_state().click_through, c.after);
    EXPECT_EQ(fresh_app.events(), c.events);
  }
}

// With clicks passing through the window, its shortcut is the one way back.
TEST_F(CommandsTest, ClickThroughIsNotTurnedOnWithoutItsShortcut) {
  // installed decides whether on_setup runs, lost is why the shortcut is off, and refusal is the
  // error expected back, if any.
  struct Case {
    const char* name;
    bool installed;
    std::optional<std::string> lost;
    bool before;
    bool enabled;
    std::optional<std::string> refusal;
  };
  const std::string needs =
      "click-through needs its shortcut to turn it off again, and that is off: ";
  const Case cases[] = {
      {"lost, on", true, "the keyboard has no key in the KeyP position (AD10)", false, true,
       needs + "the keyboard has no key in the KeyP position (AD10)"},
      {"not installed, on", false, {}, false, true, needs + "global shortcuts are not installed"},
      {"lost, off", true, "taken by another program", true, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApp fresh_app;
    FakeWindow caller;
    if (c.installed) {
      ASSERT_TRUE(on_setup(fresh_app, fresh_app.app_state()).ok());
    }
    // Set after on_setup, so the shortcuts are installed yet reported as off.
    fresh_app.shortcuts.off = c.lost;
    fresh_app.app_state().click_through = c.before;

    const auto reply = handle_command(fresh_app, fresh_app.app_state(), caller, "set_click_through",
                                      {{"enabled", c.enabled}}, start.function());

    // A refused request leaves the window untouched, emits nothing and keeps the stored state.
    // Turning click-through off goes through even while the shortcut is lost.
    if (c.refusal) {
      EXPECT_EQ(reply.error(), *c.refusal);
      EXPECT_TRUE(caller.calls.empty());
      EXPECT_TRUE(fresh_app.events().empty());
      EXPECT_EQ(fresh_app.app_state().click_through, c.before);
    } else {
      EXPECT_EQ(reply.value(), json());
      EXPECT_EQ(fresh_app.app_state().click_through, c.enabled);
    }
  }
}

// Only the caller is changed. Each call is recorded, the failing one included, and the window's
// failure comes back as the error. Nothing is emitted, and click_through is left alone.
TEST_F(CommandsTest, SetAlwaysOnTopActsOnTheCallerOnly) {
  FakeWindow caller("caller");
  AppState& state = app.app_state();
  EXPECT_EQ(handle_command(app, state, caller, "set_always_on_top", {{"enabled", false}},
                           start.function())
                .value(),
            json());
  EXPECT_EQ(
      handle_command(app, state, caller, "set_always_on_top", {{"enabled", true}}, start.function())
          .value(),
      json());
  caller.failure = "window gone";
  EXPECT_EQ(
      handle_command(app, state, caller, "set_always_on_top", {{"enabled", true}}, start.function())
          .error(),
      "window gone");

  EXPECT_EQ(caller.calls, (std::vector<std::string>{"always_on_top=false", "always_on_top=true",
                                                    "always_on_top=true"}));
  EXPECT_TRUE(window.calls.empty());
  EXPECT_TRUE(app.events().empty());
  EXPECT_FALSE(app.app_state().click_through);
}

}  // namespace
}  // namespace lectaro
