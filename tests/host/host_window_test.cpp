// The window host end to end: a probe application on the private desktop of
// tests/e2e/with-desktop, an X server with a window manager and a compositor.

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Last: their macros (None, Bool, Status) would clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// What every wait for the probe or the window manager allows: enough for a busy machine with
// two cores.
constexpr auto kDeadline = 60s;

// A child process whose stdout arrives as lines.
class Child {
 public:
  // Three pipes, then fork. The child moves its ends onto fds 0, 1 and 2, closes all six originals
  // and execs. If exec fails it calls _exit(127), so the parent's test state is never torn down in
  // the child. The parent closes the child's ends so that the reader threads see EOF once the
  // child has gone.
  explicit Child(std::vector<std::string> argv) {
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
      std::vector<char*> args;
      // a.data() gives the mutable char* that execvp takes. It points into argv, which lives until
      // exec replaces the process.
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    stdin_ = in[1];
    // The readers capture this, so the Child must not move and must outlive them. The destructor
    // joins them before any member goes away.
    readers_.emplace_back([this, fd = out[0]] { read_lines(fd, lines_); });
    readers_.emplace_back([this, fd = err[0]] { read_lines(fd, errors_); });
  }

  // The child is stopped first: its exit closes the pipes, the readers reach EOF and the joins can
  // return.
  ~Child() {
    stop();
    for (auto& t : readers_) t.join();
    close(stdin_);
  }

  // The line and its newline go out in one write. With SIGPIPE ignored (see SetUpTestSuite),
  // writing to a child that has gone fails here as an assertion carrying errno. The ASSERT returns
  // from send only, not from the calling test.
  void send(const std::string& line) {
    std::string l = line + "\n";
    ASSERT_EQ(write(stdin_, l.data(), l.size()), static_cast<ssize_t>(l.size()))
        << "writing to the child: " << std::strerror(errno);
  }

  // The first line not yet taken that satisfies the predicate.
  template <class P>
  std::optional<std::string> take(P pred, std::chrono::milliseconds timeout = kDeadline) {
    // Every wake-up rescans all lines from the start, and the first untaken match is marked taken
    // so that later calls skip it. taken_ runs parallel to lines_. A new line notifies cv_. On
    // timeout the result is nullopt. A zero timeout checks the lines already present once.
    std::unique_lock lock(mu_);
    std::optional<std::string> found;
    cv_.wait_for(lock, timeout, [&] {
      for (size_t i = 0; i < lines_.size(); ++i)
        if (!taken_[i] && pred(lines_[i])) {
          taken_[i] = true;
          found = lines_[i];
          return true;
        }
      return false;
    });
    return found;
  }

  // Matches a stdout line "report <label> <json>" whose JSON "case" field equals name. The matched
  // line is parsed again to return the whole object.
  std::optional<json> report(const std::string& label, const std::string& name,
                             std::chrono::milliseconds timeout = kDeadline) {
    std::string prefix = "report " + label + " ";
    auto line = take(
        [&](const std::string& l) {
          return l.starts_with(prefix) && json::parse(l.substr(prefix.size()))["case"] == name;
        },
        timeout);
    if (!line) return std::nullopt;
    return json::parse(line->substr(prefix.size()));
  }

  // SIGTERM, then a blocking waitpid. Setting pid_ to -1 marks the child as reaped, so a second
  // stop or the destructor does nothing.
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  // Waits for the process to end by itself; its exit status, or -1.
  int wait_exit(std::chrono::milliseconds timeout) {
    // Polls every 50 ms without blocking. A reaped child sets pid_ to -1 so the destructor sends
    // no signal. The result is the exit code only for a normal exit, and -1 for a death by signal
    // or a timeout.
    for (auto until = std::chrono::steady_clock::now() + timeout;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(50ms)) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
    }
    return -1;
  }

  // A snapshot of all stderr lines so far, taken under the lock while the reader may still be
  // appending.
  std::string stderr_text() {
    std::lock_guard lock(mu_);
    std::string all;
    for (auto& l : errors_) all += l + "\n";
    return all;
  }

  // The last lines it wrote, for the message of a wait that timed out.
  std::string recent() {
    // The last five stdout lines, each cut to 200 characters, followed by at most the last 2000
    // characters of stderr, which keeps failure messages short.
    std::lock_guard lock(mu_);
    std::string text = "last lines on stdout:\n";
    for (size_t i = lines_.size() > 5 ? lines_.size() - 5 : 0; i < lines_.size(); ++i)
      text += "  " + lines_[i].substr(0, 200) + "\n";
    std::string err;
    for (auto& l : errors_) err += l + "\n";
    return text + "stderr:\n" + err.substr(err.size() > 2000 ? err.size() - 2000 : 0);
  }

 private:
  // Chunks are gathered until a newline completes a line. Each line is pushed under the lock and
  // the waiters are woken. taken_ grows only for stdout, so its indices stay aligned with lines_.
  // A last fragment without a newline at EOF is never pushed.
  void read_lines(int fd, std::vector<std::string>& into) {
    std::string pending;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
      pending.append(buf, static_cast<size_t>(n));
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
        std::lock_guard lock(mu_);
        into.push_back(pending.substr(0, nl));
        if (&into == &lines_) taken_.push_back(false);
        cv_.notify_all();
      }
    }
    close(fd);
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_, errors_;
  std::vector<bool> taken_;
  std::vector<std::thread> readers_;
};

// Runs the command through the shell, throws its stderr away and returns all of its stdout. The
// result is empty if popen fails.
std::string capture(const std::string& command) {
  std::string out;
  if (FILE* p = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Lowercase hex SHA-256 from GLib. The string GLib returns is copied and then freed.
std::string sha256(const std::string& text) {
  gchar* hex = g_compute_checksum_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(text.data()), text.size());
  std::string digest(hex);
  g_free(hex);
  return digest;
}

// Fails the current test when the shell's status is not 0. The ASSERT returns only from run.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// Reads the xwininfo text for the title. Each field is a regex of its label, a colon and a signed
// integer, and a field that is not found is -1. With no window by that title every field is -1,
// which the closing test relies on.
Geometry geometry_of(const std::string& title) {
  std::string info = capture("xwininfo -name '" + title + "'");
  auto field = [&](const char* name) {
    std::smatch m;
    std::regex re(std::string(name) + R"(:\s+(-?\d+))");
    return std::regex_search(info, m, re) ? std::stoi(m[1]) : -1;
  };
  return {field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
          field("Height")};
}

// X geometry notation, WIDTHxHEIGHT+X+Y. For example, 1000 by 620 at 300, 190 gives
// "1000x620+300+190".
std::string describe(const Geometry& g) {
  return std::to_string(g.width) + "x" + std::to_string(g.height) + "+" + std::to_string(g.x) +
         "+" + std::to_string(g.y);
}

// Polls check(seen) until it holds; check writes into seen what it found, which a timed-out
// wait reports beside what it waited for.
template <class Check>
::testing::AssertionResult eventually(const std::string& what, Check check,
                                      std::chrono::milliseconds timeout = kDeadline) {
  // The check runs before the deadline test, so even a zero timeout checks once. The sleep of 50
  // ms comes only after a failed check.
  std::string seen;
  for (auto until = std::chrono::steady_clock::now() + timeout;;
       std::this_thread::sleep_for(50ms)) {
    if (check(seen)) return ::testing::AssertionSuccess();
    if (std::chrono::steady_clock::now() > until)
      return ::testing::AssertionFailure()
             << "timed out after "
             << std::chrono::duration_cast<std::chrono::seconds>(timeout).count()
             << " s waiting for " << what << "; last seen: " << seen;
  }
}

// The visible window with this title, once there is one.
std::string window_id(const std::string& title) {
  // The name is anchored with ^ and $ so that only the exact title matches, and the first hit is
  // taken. If the output is empty or all newlines, find_last_not_of gives npos, npos + 1 wraps to
  // 0 and the whole string is erased.
  std::string id;
  EXPECT_TRUE(eventually("a visible window named " + title, [&](std::string& seen) {
    id = capture("xdotool search --onlyvisible --name '^" + title + "$' | head -1");
    id.erase(id.find_last_not_of("\n") + 1);
    seen = id.empty() ? "no such window" : id;
    return !id.empty();
  }));
  return id;
}

// Asks the window manager to focus the window until it is the active one: under load the
// first request may come before it is ready to take one.
::testing::AssertionResult activate(const std::string& title) {
  // Each failed check asks again with windowactivate and then polls the active window once more.
  std::string id = window_id(title);
  if (id.empty()) return ::testing::AssertionFailure() << "no window " << title << " to activate";
  return eventually(title + " as the active window", [&](std::string& seen) {
    seen = capture("xdotool getactivewindow");
    seen.erase(seen.find_last_not_of("\n") + 1);
    if (seen == id) return true;
    capture("xdotool windowactivate " + id);
    seen = "active window " + (seen.empty() ? "none" : seen) + ", not " + id;
    return false;
  });
}

// Moves the pointer to x, y, presses and releases button 1, all in one batch of requests,
// so that the press is over before any window can answer it. xdotool's click waits between
// the two, and on a busy machine the probe can answer inside that wait.
::testing::AssertionResult tap_at(int x, int y) {
  // Motion to absolute x, y on the current screen (-1), then press and release of button 1. XSync
  // waits until the server has handled all three before the connection closes.
  Display* display = XOpenDisplay(nullptr);
  if (!display) return ::testing::AssertionFailure() << "no connection to the X server";
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  return ::testing::AssertionSuccess();
}

// The screen of tests/e2e/with-desktop (SCREEN_W, SCREEN_H in harness.py), the only one the
// placement checks hold on.
constexpr int kScreenWidth = 1600, kScreenHeight = 1000;

::testing::AssertionResult on_the_private_screen() {
  // Compares the default screen's size with the private desktop's, so the placement expectations
  // hold only there.
  Display* display = XOpenDisplay(nullptr);
  if (!display)
    return ::testing::AssertionFailure() << "no X display: run under tests/e2e/with-desktop";
  const int width = DisplayWidth(display, DefaultScreen(display));
  const int height = DisplayHeight(display, DefaultScreen(display));
  XCloseDisplay(display);
  if (width == kScreenWidth && height == kScreenHeight) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the X display is " << width << "x" << height << ", not " << kScreenWidth << "x"
         << kScreenHeight << ": run under tests/e2e/with-desktop";
}

// A single probe process, started once, serves every test in the suite. Tests therefore share its
// windows, subscriptions and taken lines. Each test takes the reports it causes, and the last test
// ends the probe.
class HostWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A write to a child that has gone must fail its assertion, not end every test.
    signal(SIGPIPE, SIG_IGN);
    // The folder is named by the process id, so concurrent runs get separate folders.
    dir_ = fs::temp_directory_path() / ("lectaro-host-test-" + std::to_string(getpid()));
    fs::create_directories(dir_ / "page");
    for (const char* f : {"index.html", "probe.js", "style.css"})
      fs::copy_file(fs::path(PROBE_PAGE_DIR) / f, dir_ / "page" / f,
                    fs::copy_options::overwrite_existing);
    write_big_script();

    ASSERT_TRUE(on_the_private_screen());
    probe_ = new Child({PROBE_BINARY, (dir_ / "page").string()});
    // "setup done" comes first. Then each label's "ready" report gives the results of its
    // subscriptions, kept in ready_ for SubscriptionNeedsAGrantForTheLabel, and a visit count of 0
    // for storage never written.
    ASSERT_TRUE(probe_->take([](auto& l) { return l == "setup done"; })) << probe_->recent();
    for (const char* label : {"main", "side", "stranger"}) {
      auto ready = probe_->report(label, "ready");
      ASSERT_TRUE(ready) << label << "\n" << probe_->recent();
      ready_[label] = (*ready)["listened"];
      EXPECT_EQ((*ready)["visits"], 0) << label;
    }
    // Mapped and managed: the window manager gives each window its frame.
    for (const char* title : {"Probe main", "Probe side", "Probe stranger"})
      ASSERT_TRUE(eventually(std::string(title) + " managed by openbox", [&](std::string& seen) {
        seen = capture("xprop -id '" + window_id(title) + "' _NET_FRAME_EXTENTS");
        return seen.find("_NET_FRAME_EXTENTS(CARDINAL) =") != std::string::npos;
      }));
  }

  static void TearDownTestSuite() {
    delete probe_;
    fs::remove_all(dir_);
  }

  // 20000 lines with a multibyte character, written in binary mode so the bytes hashed later are
  // exactly the bytes on disk.
  static void write_big_script() {
    std::ofstream big(dir_ / "page" / "big.js", std::ios::binary);
    for (int i = 0; i < 20000; ++i) big << "// line " << i << " " << (i * 7919 % 10007) << " ✓\n";
  }

  // Read in binary mode so the hash matches the bytes served.
  static std::string file_text(const char* name) {
    std::ifstream in(dir_ / "page" / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Sends the probe one stdin line that emits probe:run, carrying the target label, the case name
  // and its input.
  static void run_case(const std::string& label, const std::string& name, const json& input) {
    probe_->send("emit probe:run " + json{{"to", label}, {"name", name}, {"input", input}}.dump());
  }

  // A timeout yields the JSON string "no report", so the test's comparisons fail with a readable
  // value instead of dereferencing an empty optional.
  static json case_result(const std::string& label, const std::string& name, const json& input) {
    run_case(label, name, input);
    auto r = probe_->report(label, name);
    if (!r) return json("no report");
    return (*r)["result"];
  }

  // Clicks at a point inside main's page area, below its bar.
  static void click_main_centre() {
    Geometry g = geometry_of("Probe main");
    run("xdotool mousemove " + std::to_string(g.x + g.width / 2) + " " +
        std::to_string(g.y + g.height / 2) + " click 1");
  }

  // Static so that SetUpTestSuite, which is static, and every test share them. probe_ is deleted
  // in TearDownTestSuite.
  static inline fs::path dir_;
  static inline json ready_;
  static inline Child* probe_;
};

TEST_F(HostWindow, MainIsMappedCentredUndecoratedAboveAndSticky) {
  Geometry g;
  // The wait ends once the window has an x above 0 and the ABOVE state, so the geometry read
  // afterwards is the managed placement.
  ASSERT_TRUE(eventually("main placed and kept above", [&](std::string& seen) {
    g = geometry_of("Probe main");
    std::string state = capture("xprop -name 'Probe main' _NET_WM_STATE");
    seen = describe(g) + ", " + state;
    return g.x > 0 && state.find("_NET_WM_STATE_ABOVE") != std::string::npos;
  }));
  EXPECT_EQ(g.width, 1000);
  EXPECT_EQ(g.height, 620);
  // Centred within 2 px: (1600 - 1000) / 2 = 300 and (1000 - 620) / 2 = 190.
  EXPECT_NEAR(g.x, (kScreenWidth - 1000) / 2, 2);
  EXPECT_NEAR(g.y, (kScreenHeight - 620) / 2, 2);

  std::string props = capture("xprop -name 'Probe main'");
  EXPECT_NE(props.find("_NET_WM_STATE_ABOVE"), std::string::npos) << props;
  // 4294967295 is the EWMH value for a window shown on all desktops.
  EXPECT_NE(props.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295"), std::string::npos) << props;
  // In the Motif hints, flags 0x2 says that the decorations field is set, and decorations 0 asks
  // for none.
  EXPECT_TRUE(
      std::regex_search(props, std::regex(R"(_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0)")))
      << props;
  EXPECT_NE(props.find("_NET_WM_NAME(UTF8_STRING) = \"Probe main\""), std::string::npos);
  EXPECT_NE(props.find("program specified minimum size: 420 by 260"), std::string::npos);
  EXPECT_NE(props.find("Icon (16 x 16)"), std::string::npos);

  // Only main is kept above, and side must not be.
  std::string side = capture("xprop -name 'Probe side' _NET_WM_STATE");
  EXPECT_EQ(side.find("_NET_WM_STATE_ABOVE"), std::string::npos) << side;
}

struct Rgb {
  int r = -1, g = -1, b = -1;
};

// ImageMagick crops a 1x1 image from the root window and prints it as text. The first "(r,g,b)"
// triple is read, and the default Rgb of -1s comes back when none is found.
Rgb pixel_at(int x, int y) {
  std::string text = capture("import -window root -crop 1x1+" + std::to_string(x) + "+" +
                             std::to_string(y) + " -depth 8 txt:-");
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(R"(\((\d+),(\d+),(\d+)\))"))) return {};
  return {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3])};
}

TEST_F(HostWindow, DesktopShowsThroughTheTranslucentPage) {
  // The pixel at 2, 2 is taken as the bare desktop.
  Rgb desktop = pixel_at(2, 2);
  ASSERT_GE(desktop.r, 0);
  Geometry g = geometry_of("Probe main");
  Rgb page;
  ASSERT_TRUE(eventually("the page painted", [&](std::string& seen) {
    page = pixel_at(g.x + g.width / 2, g.y + g.height / 2);
    seen = std::to_string(page.r) + "," + std::to_string(page.g) + "," + std::to_string(page.b);
    // The page has painted once its blue differs from the desktop's.
    return page.b != desktop.b;
  }));
  // Half-transparent blue over the desktop; an opaque page would read 0,0,255.
  EXPECT_NEAR(page.r, desktop.r / 2, 3);
  EXPECT_NEAR(page.g, desktop.g / 2, 3);
  EXPECT_NEAR(page.b, desktop.b / 2 + 128, 3);
}

TEST_F(HostWindow, ServesEachAssetDecompressedWithItsType) {
  // The answers come back in the order of the paths. The first four exist and the rest do not,
  // which the two loops below rely on.
  json served = case_result("main", "assets",
                            {"/index.html", "/assets/probe.js", "/assets/style.css",
                             "/assets/big.js", "/missing.js", "/assets/probe.js.map", "/"});
  ASSERT_TRUE(served.is_array()) << served;
  // Every answer, the 404s included, carries the same Content-Security-Policy.
  for (const json& asset : served)
    EXPECT_EQ(asset["policy"],
              "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
              "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'")
        << asset["path"];
  struct Expected {
    const char* file;
    const char* type;
  } found[] = {{"index.html", "text/html"},
               {"probe.js", "text/javascript"},
               {"style.css", "text/css"},
               {"big.js", "text/javascript"}};
  for (size_t i = 0; i < std::size(found); ++i) {
    EXPECT_EQ(served[i]["status"], 200) << served[i]["path"];
    EXPECT_EQ(served[i]["type"], found[i].type) << served[i]["path"];
    // The hash of the served bytes must equal the hash of the file, so the asset arrived
    // decompressed and unchanged, big.js included.
    EXPECT_EQ(served[i]["sha256"], sha256(file_text(found[i].file))) << served[i]["path"];
  }
  for (size_t i = std::size(found); i < served.size(); ++i) {
    EXPECT_EQ(served[i]["status"], 404) << served[i]["path"];
    // A 404 body is "not found: " followed by the requested path.
    EXPECT_EQ(served[i]["sha256"], sha256("not found: " + served[i]["path"].get<std::string>()))
        << served[i]["path"];
  }
}

// The reported lengths follow from the bodies. "method not allowed: " is 20 characters, so POST
// gives 24, PUT 23 and DELETE 26. HEAD gets 200 with nothing.
TEST_F(HostWindow, AnswersGetAndHeadOnly) {
  const std::string script = file_text("probe.js");
  json requests = json::array();
  for (auto [method, path] : {std::pair{"GET", "/assets/probe.js"},
                              {"HEAD", "/assets/probe.js"},
                              {"POST", "/assets/probe.js"},
                              {"PUT", "/index.html"},
                              {"DELETE", "/index.html"}})
    requests.push_back(json::array({method, path}));
  json answered = case_result("main", "methods", requests);
  EXPECT_EQ(answered, json::array({{"GET", "/assets/probe.js", 200, script.size()},
                                   {"HEAD", "/assets/probe.js", 200, 0},
                                   {"POST", "/assets/probe.js", 405, 24},
                                   {"PUT", "/index.html", 405, 23},
                                   {"DELETE", "/index.html", 405, 26}}));
}

// The messages are posted in order and the outcomes come back in the same order. An error is
// checked by substring. The cases cover echo returning its args unchanged, case-sensitive command
// names, the shape errors, window facilities that main has no grant for, a command that does not
// exist, and the event argument of host:event.listen.
TEST_F(HostWindow, AnswersCallsAndRefusesWhatItMust) {
  struct Case {
    json message;
    bool ok;
    json value_or_error;  // the reply, or a part of the error text
  } cases[] = {
      {{{"cmd", "echo"}, {"args", {{"x", "</script>\"'"}}}}, true, {{"x", "</script>\"'"}}},
      {{{"cmd", "fail"}, {"args", json::object()}}, false, "failure on request"},
      {{{"cmd", "Echo"}, {"args", json::object()}}, false, "command Echo not found"},
      {42, false, "must be an object"},
      {"echo", false, "must be an object"},
      {nullptr, false, "must be an object"},
      {json::array({"echo"}), false, "must be an object"},
      {{{"cmd", 5}, {"args", json::object()}}, false, "`cmd` must be a string"},
      {{{"args", json::object()}}, false, "`cmd` must be a string"},
      {{{"cmd", "echo"}}, false, "`args` must be an object"},
      {{{"cmd", "echo"}, {"args", json::array()}}, false, "`args` must be an object"},
      {{{"cmd", "host:window.set_always_on_top"}, {"args", {{"enabled", false}}}},
       false,
       "host:window.set_always_on_top not allowed on window main"},
      {{{"cmd", "host:window.set_ignore_cursor_events"}, {"args", {{"enabled", true}}}},
       false,
       "not allowed"},
      {{{"cmd", "host:window.set_focus"}, {"args", json::object()}}, false, "not allowed"},
      {{{"cmd", "host:window.close"}, {"args", json::object()}},
       false,
       "command host:window.close not found"},
      {{{"cmd", "host:event.listen"}, {"args", json::object()}},
       false,
       "invalid args `event` for command `host:event.listen`"},
      {{{"cmd", "host:event.listen"}, {"args", {{"event", 7}}}}, false, "invalid args `event`"},
      {{{"cmd", "host:event.listen"}, {"args", {{"event", "ev:c"}}}}, true, nullptr},
  };
  json messages = json::array();
  for (const Case& c : cases) messages.push_back(c.message);
  json outcomes = case_result("main", "bridge", messages);
  // The sizes must match before indexing, because outcomes[i] is read for every case.
  ASSERT_TRUE(outcomes.is_array() && outcomes.size() == std::size(cases)) << outcomes;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.message.dump());
    ASSERT_EQ(outcomes[i]["ok"], c.ok) << outcomes[i];
    if (c.ok)
      EXPECT_EQ(outcomes[i]["value"], c.value_or_error);
    else
      EXPECT_NE(outcomes[i]["error"].get<std::string>().find(c.value_or_error.get<std::string>()),
                std::string::npos)
          << outcomes[i]["error"];
  }
}

// 50000 characters fit and 70000 exceed 64 KiB (65536 bytes). Both ways of posting must give the
// same refusal, and the call that fits must still echo.
TEST_F(HostWindow, RefusesAnOversizedCallWhicheverWayItIsPosted) {
  json within = {{"cmd", "echo"}, {"args", {{"x", std::string(50000, 'a')}}}};
  json over = {{"cmd", "echo"}, {"args", {{"x", std::string(70000, 'a')}}}};
  json refused = {{"ok", false}, {"error", "malformed call: the message is larger than 64 KiB"}};
  for (const char* path : {"bridge", "bridge past the guard"}) {
    SCOPED_TRACE(path);
    json outcomes = case_result("main", path, {within, over});
    ASSERT_TRUE(outcomes.is_array() && outcomes.size() == 2) << outcomes.dump().substr(0, 300);
    EXPECT_EQ(outcomes[0], json({{"ok", true}, {"value", within["args"]}}));
    EXPECT_EQ(outcomes[1], refused);
  }
}

TEST_F(HostWindow, SubscriptionNeedsAGrantForTheLabel) {
  json ok = {{"ok", true}, {"value", nullptr}};
  // Main and side each made two subscriptions that succeeded. Stranger has one answer, the refusal
  // for want of a grant.
  EXPECT_EQ(ready_["main"], json::array({ok, ok}));
  EXPECT_EQ(ready_["side"], json::array({ok, ok}));
  ASSERT_EQ(ready_["stranger"].size(), 1u);
  EXPECT_EQ(ready_["stranger"][0]["error"],
            "host:event.listen not allowed on window stranger: no grant for it");
}

TEST_F(HostWindow, EventsReachOnlySubscribedViewsAsData) {
  // Markup, quotes, a backtick, a template placeholder, U+2028, the largest unsigned 64-bit number
  // and a nested array must each arrive equal to what was sent, as data.
  json payloads[] = {
      true,
      "</script><script>window.__hacked = 1</script>",
      "quote \" apostrophe ' backtick ` ${x} \\ \u2028 line",
      {{"text", "xin chào"}, {"isFinal", false}, {"t", 18446744073709551615ull}},
      json::array({nullptr, 1.5, "<b>bold</b>"}),
  };
  for (const json& payload : payloads) {
    SCOPED_TRACE(payload.dump());
    probe_->send("emit ev:a " + payload.dump());
    auto got = probe_->report("main", "event");
    ASSERT_TRUE(got) << probe_->recent();
    EXPECT_EQ((*got)["event"], "ev:a");
    EXPECT_EQ((*got)["payload"], payload);
  }
  // ev:b is emitted from another thread and must still reach side.
  probe_->send("emit-thread ev:b " + json("from another thread").dump());
  auto side = probe_->report("side", "event");
  ASSERT_TRUE(side) << probe_->recent();
  EXPECT_EQ((*side)["payload"], "from another thread");

  // Neither event reached a view that had not subscribed to it.
  EXPECT_FALSE(probe_->report("side", "event", 1s));
  EXPECT_FALSE(probe_->report("main", "event", 0s));
  EXPECT_FALSE(probe_->report("stranger", "event", 0s));

  // A payload that is not JSON is refused with an emit-error line and reaches no view.
  probe_->send("emit ev:a {not json");
  EXPECT_TRUE(probe_->take([](auto& l) {
    return l == "emit-error event ev:a: payload is not JSON";
  })) << probe_->recent();
}

// With nothing changed main gets the click. "ignore main 1" lets clicks pass through to whichever
// window lies beneath (side or stranger), and "0" restores them.
TEST_F(HostWindow, ClickThroughLetsClicksReachTheWindowBeneathAndBack) {
  struct Step {
    const char* ignore;  // nullptr: leave as is
    bool main_gets_click;
  } steps[] = {{nullptr, true}, {"1", false}, {"0", true}};
  auto clicked_beneath = [](std::chrono::milliseconds timeout) {
    return probe_->take(
        [](const std::string& l) {
          // The JSON of a report starts at the first '{', after "report <label> ".
          return l.starts_with("report side ") || l.starts_with("report stranger ")
                     ? json::parse(l.substr(l.find('{')))["case"] == "click"
                     : false;
        },
        timeout);
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.ignore ? step.ignore : "start");
    if (step.ignore) {
      probe_->send(std::string("ignore main ") + step.ignore);
      ASSERT_TRUE(probe_->take([](auto& l) { return l == "ignore ok"; })) << probe_->recent();
    }
    click_main_centre();
    // The window that should get the click is waited for; then the other one has had its chance.
    if (step.main_gets_click) {
      EXPECT_TRUE(probe_->report("main", "click")) << probe_->recent();
      EXPECT_FALSE(clicked_beneath(500ms));
    } else {
      EXPECT_TRUE(clicked_beneath(kDeadline)) << probe_->recent();
      EXPECT_FALSE(probe_->report("main", "click", 500ms));
    }
  }
}

TEST_F(HostWindow, DraggingTheBarMovesTheWindow) {
  Geometry before = geometry_of("Probe main");
  int x = before.x + 200, y = before.y + 20;
  // The press lands 200, 20 into main, and the page answers it with the drag call reported here.
  run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1");
  auto drag = probe_->report("main", "drag");
  ASSERT_TRUE(drag) << probe_->recent();
  EXPECT_EQ((*drag)["result"], json({{"ok", true}, {"value", nullptr}}));
  // The window manager takes the pointer some time after the call: it follows only the motion
  // that comes after, so the first step is repeated until the window moves.
  int nudge = 0;
  ASSERT_TRUE(eventually("the window following the pointer", [&](std::string& seen) {
    // nudge alternates the x between +20 and +21, so every repeat is a real motion. A move to the
    // same point would make none.
    run("xdotool mousemove " + std::to_string(x + 20 + nudge++ % 2) + " " + std::to_string(y + 10));
    Geometry g = geometry_of("Probe main");
    seen = describe(g) + ", from " + describe(before);
    return g.x != before.x;
  }));
  // Steps 2 to 6 end at +120, +60 from the press, which is the move expected below.
  for (int step = 2; step <= 6; ++step)
    run("xdotool mousemove " + std::to_string(x + 20 * step) + " " + std::to_string(y + 10 * step));
  run("xdotool mouseup 1");
  EXPECT_TRUE(eventually("the window moved by 120,60", [&](std::string& seen) {
    Geometry after = geometry_of("Probe main");
    seen = describe(after) + ", from " + describe(before);
    return after.x == before.x + 120 && after.y == before.y + 60;
  }));
  // Drops a click report so that no later test takes it.
  probe_->report("main", "click", 500ms);  // the release may count as a click

  // A call after the button is up starts no drag.
  json late = case_result("main", "bridge",
                          {{{"cmd", "host:window.start_dragging"}, {"args", json::object()}}});
  // With the button up, the same call is refused with this message.
  EXPECT_EQ(late[0]["error"], "no mouse button is down on window main");
}

TEST_F(HostWindow, AQuickClickOnTheBarIsRefusedAsAnEndedPress) {
  Geometry before = geometry_of("Probe main");
  // Pressed and released at once, as a touchpad tap is: the drag request comes after the release.
  ASSERT_TRUE(tap_at(before.x + 200, before.y + 20));
  auto drag = probe_->report("main", "drag");
  ASSERT_TRUE(drag);
  EXPECT_EQ((*drag)["result"],
            json({{"ok", false},
                  {"error", "the mouse button was released before the drag could start"}}));
  // The tap may also be reported as a click. It is taken here, and the window must not have moved.
  probe_->report("main", "click", 500ms);
  Geometry after = geometry_of("Probe main");
  EXPECT_EQ(std::pair(after.x, after.y), std::pair(before.x, before.y));
}

TEST_F(HostWindow, GlobalShortcutFiresPressAndReleaseOnTheMainThread) {
  const char* sequences[] = {
      "key super+shift+p",
      // The modifiers come up before the key.
      "keydown super+shift+p keyup super keyup shift keyup p",
  };
  for (const char* keys : sequences) {
    SCOPED_TRACE(keys);
    // Each sequence must give exactly one press line and one release line.
    run(std::string("xdotool ") + keys);
    EXPECT_TRUE(probe_->take([](auto& l) { return l == "shortcut pressed 9 KeyP main"; }))
        << probe_->recent();
    EXPECT_TRUE(probe_->take([](auto& l) { return l == "shortcut released 9 KeyP main"; }))
        << probe_->recent();
  }
  // Other combinations of the key are not ours.
  run("xdotool key shift+p super+p ctrl+super+shift+p p");
  EXPECT_FALSE(probe_->take([](auto& l) { return l.starts_with("shortcut"); }, 1s));
}

TEST_F(HostWindow, AHeldShortcutIsOnePressAndOneRelease) {
  // (keys before the hold, keys after it); the server repeats a held key after 660 ms.
  const std::pair<const char*, const char*> holds[] = {
      {"keydown super+shift+p", "keyup super+shift+p"},
      // The modifiers come up first; the key goes on repeating without them.
      {"keydown super+shift+p keyup super keyup shift", "keyup p"},
  };
  for (const auto& [before, after] : holds) {
    SCOPED_TRACE(before);
    // A 2 s hold is long enough for the server to repeat the key.
    run(std::string("xdotool ") + before);
    std::this_thread::sleep_for(2s);
    // A tap after the release: its lines come after all that the hold caused.
    run(std::string("xdotool ") + after + " key super+shift+p");
    std::vector<std::string> seen;
    for (int i = 0; i < 4; ++i)
      if (auto line = probe_->take([](auto& l) { return l.starts_with("shortcut"); }))
        seen.push_back(*line);
    const std::vector<std::string> expected = {
        "shortcut pressed 9 KeyP main", "shortcut released 9 KeyP main",
        "shortcut pressed 9 KeyP main", "shortcut released 9 KeyP main"};
    EXPECT_EQ(seen, expected);
  }
}

TEST_F(HostWindow, ATakenShortcutFailsSetup) {
  // The first probe still holds the shortcut, so this second one must fail setup, exit with status
  // 1 and say why on stderr.
  Child second({PROBE_BINARY, (dir_ / "page").string()});
  EXPECT_EQ(second.wait_exit(kDeadline), 1) << second.recent();
  EXPECT_NE(second.stderr_text().find("Failed to setup app: global shortcut Super+Shift+KeyP is "
                                      "already taken by another program"),
            std::string::npos)
      << second.stderr_text();
}

TEST_F(HostWindow, RemoteContentIsNeverShown) {
  fs::create_directories(dir_ / "remote");
  std::ofstream(dir_ / "remote" / "page.html")
      << "<script>"
         "const post = (m) => webkit.messageHandlers.lectaro.postMessage(m);"
         "post({cmd: 'host:event.listen', args: {event: 'ev:b'}})"
         ".then(() => 'granted', (e) => e.message)"
         ".then((r) => post({cmd: 'report', args: {case: 'remote-listen', result: r}}));"
         "</script>";
  // Port 0 lets the system pick a free port. -u keeps the output unbuffered, so the "Serving HTTP"
  // line arrives at once.
  Child server({"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
                (dir_ / "remote").string()});
  auto serving = server.take([](auto& l) { return l.starts_with("Serving HTTP"); });
  ASSERT_TRUE(serving) << server.recent();
  std::smatch port;
  ASSERT_TRUE(std::regex_search(*serving, port, std::regex(R"(port (\d+))")));

  const std::string page = "http://127.0.0.1:" + port[1].str() + "/page.html";
  run_case("side", "navigate", page);
  EXPECT_TRUE(eventually("the refusal of " + page + " on stderr", [&](std::string& seen) {
    seen = probe_->stderr_text();
    // The refusal is logged as a full line on stderr.
    return seen.find("lectaro host: refused to show " + page + "\n") != std::string::npos;
  }));
  // The page of ours is still there and still answers; the server was never asked.
  json still = case_result("side", "bridge", {{{"cmd", "echo"}, {"args", {{"here", true}}}}});
  EXPECT_EQ(still, json::array({{{"ok", true}, {"value", {{"here", true}}}}}));
  EXPECT_FALSE(probe_->report("side", "remote-listen", 0s));
  // The server prints its request log on stderr, so the absence of GET shows that it was never
  // asked for the page.
  EXPECT_EQ(server.stderr_text().find("GET"), std::string::npos) << server.stderr_text();
}

TEST_F(HostWindow, OurOwnAssetsAreNeverShownAsThePage) {
  for (const std::string asset :
       {"lectaro://app/assets/probe.js", "lectaro://app/assets/style.css"}) {
    SCOPED_TRACE(asset);
    // Our own scripts and styles, opened as the page, are refused like remote content, and side
    // keeps its page and still answers.
    run_case("side", "navigate", asset);
    EXPECT_TRUE(eventually("the refusal of " + asset + " on stderr", [&](std::string& seen) {
      seen = probe_->stderr_text();
      return seen.find("lectaro host: refused to show " + asset + "\n") != std::string::npos;
    }));
    json still = case_result("side", "bridge", {{{"cmd", "echo"}, {"args", {{"here", true}}}}});
    EXPECT_EQ(still, json::array({{{"ok", true}, {"value", {{"here", true}}}}}));
  }
}

TEST_F(HostWindow, CannotShrinkBelowTheMinimum) {
  std::string id = window_id("Probe main");
  ASSERT_FALSE(id.empty());
  // The window manager keeps the size at the 420 by 260 minimum from the size hints. 1400 by 900
  // then fits the 1600 by 1000 screen.
  run("xdotool windowsize " + id + " 100 100");
  EXPECT_TRUE(eventually("main at its minimum size 420x260", [](std::string& seen) {
    Geometry g = geometry_of("Probe main");
    seen = describe(g);
    return g.width == 420 && g.height == 260;
  }));
  run("xdotool windowsize " + id + " 1400 900");
  EXPECT_TRUE(eventually("main at 1400x900", [](std::string& seen) {
    Geometry g = geometry_of("Probe main");
    seen = describe(g);
    return g.width == 1400 && g.height == 900;
  }));
}

// Last: it ends the probe.
TEST_F(HostWindow, CtrlWClosesTheWindowCtrlQQuitsAndStorageRemains) {
  // The keys go to the focused window, so each window is activated before its shortcut.
  ASSERT_TRUE(activate("Probe main"));
  run("xdotool key ctrl+w");
  EXPECT_TRUE(eventually("main closed", [](std::string& seen) {
    seen = describe(geometry_of("Probe main"));
    // When no window has the title, geometry_of gives -1 for the width.
    return geometry_of("Probe main").width == -1;
  }));
  EXPECT_EQ(geometry_of("Probe side").width, 1000);
  ASSERT_TRUE(activate("Probe side"));
  run("xdotool key ctrl+q");
  // Ctrl+Q ends the probe with status 0, so no other test can run after this one.
  EXPECT_EQ(probe_->wait_exit(kDeadline), 0) << probe_->recent();

  // The page's local storage outlives the process.
  Child again({PROBE_BINARY, (dir_ / "page").string()});
  auto ready = again.report("main", "ready");
  ASSERT_TRUE(ready) << again.recent();
  EXPECT_EQ((*ready)["visits"], 1);
}

}  // namespace
