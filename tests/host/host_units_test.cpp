/*
 * Unit tests for the host helpers that need no display. They cover Brotli decompression of assets,
 * the content type chosen for a path, label patterns and grants, key codes mapped to XKB key
 * names, preparing data folders and proving room in them, recognising our own addresses and which
 * main-frame loads may be shown, answering asset requests, and parsing calls posted by the page.
 * Nearly every test is a table of cases run through the function under test, with the case
 * streamed into the failure message. The PageDataFolders fixture gives each folder test its own
 * temporary directory, and one_page is the asset lookup that answer_asset is handed.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/assets.h"
#include "host/call.h"
#include "host/grants.h"
#include "host/own_content.h"
#include "host/page_data.h"
#include "host/x11_shortcuts.h"

using namespace lectaro;
using namespace lectaro::host;

namespace {

// The buffer is sized to the encoder's worst-case bound plus 16 spare bytes, so the output always
// fits. size goes in as the capacity and comes back as the written length, and resize then trims
// the vector to exactly the compressed stream.
std::vector<unsigned char> compress(const std::string& bytes) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
  size_t size = out.size();
  BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, bytes.size(),
                        reinterpret_cast<const uint8_t*>(bytes.data()), &size, out.data());
  out.resize(size);
  return out;
}

// Deterministic pseudo-random bytes: a linear congruential step whose bits 24 to 31 become each
// char. The result is hard to compress and identical on every run, so a failure can be reproduced.
std::string noise(size_t n) {
  std::string s;
  unsigned x = 12345;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  return s;
}

// The inputs are empty, plain text, three leading NUL bytes and 200000 bytes of noise. The NULs
// are built as a length-3 std::string so that a C-string length cannot cut them off, and the round
// trip must keep them.
TEST(BrotliDecompress, RestoresExactBytes) {
  for (const std::string& original : {std::string(), std::string("<!doctype html>"),
                                      std::string(3, '\0') + "after nulls", noise(200000)}) {
    Result<std::string> out = brotli_decompress(compress(original));
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out.value(), original);
  }
}

// Three kinds of damage: the first half of a valid stream, a valid stream followed by one extra
// byte, and five 0xff bytes that are no stream at all. Each must fail, and its error must contain
// the word given in the case.
TEST(BrotliDecompress, RejectsDamagedStreams) {
  std::vector<unsigned char> good = compress(noise(5000));
  std::vector<unsigned char> truncated(good.begin(), good.begin() + good.size() / 2);
  std::vector<unsigned char> trailing = good;
  trailing.push_back(0x42);
  std::vector<unsigned char> garbage = {0xff, 0xff, 0xff, 0xff, 0xff};
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    const char* message;
  } cases[] = {{"truncated", truncated, "truncated"},
               {"trailing", trailing, "trailing"},
               {"garbage", garbage, "corrupt"}};
  for (const Case& c : cases) {
    Result<std::string> out = brotli_decompress(c.bytes);
    ASSERT_FALSE(out.ok()) << c.name;
    // The word is matched as a substring, so the error may carry more detail around it.
    EXPECT_NE(out.error().find(c.message), std::string::npos) << c.name << ": " << out.error();
  }
}

// Only the last extension counts, so "x.js.map" is not JavaScript. A path without a dot ("/html")
// or with no name ("/") falls back to application/octet-stream.
TEST(ContentType, ByExtension) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {{"/index.html", "text/html"},
               {"/assets/index-SR1XfJjX.css", "text/css"},
               {"/assets/index-BXlNX7sw.js", "text/javascript"},
               {"/assets/x.js.map", "application/octet-stream"},
               {"/html", "application/octet-stream"},
               {"/", "application/octet-stream"}};
  for (const Case& c : cases) EXPECT_EQ(content_type(c.path), c.type) << c.path;
}

// Matching is case-sensitive and covers the whole label. '*' stands for any run of characters, the
// empty run included. For example, "m*n" fails on "mainx" because the pattern has to end where the
// label ends, and "si*e" fails on "sid" because nothing is left for the final 'e'. An empty
// pattern matches only the empty label.
TEST(LabelPattern, Matches) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  } cases[] = {{"main", "main", true}, {"main", "Main", false}, {"main", "main2", false},
               {"main", "mai", false}, {"main", "", false},     {"", "", true},
               {"*", "", true},        {"*", "anything", true}, {"m*", "main", true},
               {"m*n", "main", true},  {"m*n", "mainx", false}, {"*n*", "pane", true},
               {"si*e", "side", true}, {"si*e", "sid", false}};
  for (const Case& c : cases)
    EXPECT_EQ(label_matches(c.pattern, c.label), c.match) << c.pattern << " vs " << c.label;
}

// The label and the facility have to match within the same grant. "aux1" matches "aux*", but that
// grant lacks window.start_dragging, and main's grant holding it does not help. An empty list of
// grants grants nothing.
TEST(Grants, NeedLabelAndFacilityInOneGrant) {
  std::vector<Grant> grants = {{"main", {"event.listen", "window.start_dragging"}},
                               {"aux*", {"event.listen"}}};
  struct Case {
    const char* label;
    const char* facility;
    bool granted;
  } cases[] = {{"main", "event.listen", true},
               {"main", "window.start_dragging", true},
               {"main", "window.set_always_on_top", false},
               {"aux1", "event.listen", true},
               {"aux1", "window.start_dragging", false},
               {"other", "event.listen", false}};
  for (const Case& c : cases)
    EXPECT_EQ(is_granted(grants, c.label, c.facility), c.granted) << c.label << " " << c.facility;
  EXPECT_FALSE(is_granted({}, "main", "event.listen"));
}

// KeyA to KeyZ map to the XKB name of the key in that position on the US layout: a row (AD for the
// top letter row, AC for the home row, AB for the bottom row) and a column. KeyP is the tenth key
// of the top row, so it is AD10. Anything other than "Key" followed by one uppercase letter yields
// nullopt.
TEST(XkbKeyName, IsTheKeysPositionOnTheUsLayout) {
  const std::vector<std::pair<std::string, std::string>> named = {
      {"KeyP", "AD10"}, {"KeyQ", "AD01"}, {"KeyA", "AC01"},
      {"KeyL", "AC09"}, {"KeyZ", "AB01"}, {"KeyM", "AB07"},
  };
  for (const auto& [code, name] : named) EXPECT_EQ(xkb_key_name(code), name) << code;
  for (const char* code :
       {"P", "p", "Keyp", "KeyPP", "Key", "Digit", "DigitP", "Key1", "Space", ""})
    EXPECT_EQ(xkb_key_name(code), std::nullopt) << code;
}

// A fresh folder per test, removed afterwards.
class PageDataFolders : public testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place, so it needs the writable buffer that pattern.data()
  // gives. An ASSERT here ends the test before its body runs.
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "page-data-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    ASSERT_FALSE(root_.empty());
  }
  // Removes everything the test created below the temporary root, including files made on purpose
  // to block folder creation.
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::filesystem::path root_;
};

// The home exists but has no .cache, and the data folder lies below root_/xdg, which does not
// exist yet. Both must be created with all their missing parents. Both must also be empty
// afterwards, because any file used for the write check has to be removed again.
TEST_F(PageDataFolders, CreatesWhatIsMissingInsideAnExistingHome) {
  const std::string home = root_ / "home";
  std::filesystem::create_directory(home);
  // A data home outside HOME (XDG_DATA_HOME) is created whole, as any other folder.
  const DataFolders folders{(root_ / "xdg/data/lectaro").string(), home + "/.cache/lectaro"};
  const Status ready = prepare_data_folders(folders, home);
  ASSERT_TRUE(ready.ok()) << ready.error();
  for (const std::string& folder : {folders.data, folders.cache}) {
    EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << folder << ": the write check left a file";
  }
  EXPECT_TRUE(prepare_data_folders(folders, home).ok()) << "folders that exist are fine";
}

// Every case fails, and the cache, below an existing home, must not be made, so a failure with the
// data folder stops before the cache. The messages quote HOME exactly as given, trailing slash
// included. A byte that is not UTF-8 (0xff) appears as the replacement character. An empty HOME
// leaves a relative data folder, which is refused.
TEST_F(PageDataFolders, SaysWhyTheDataCannotBeKeptAndCreatesNothingAboveIt) {
  const std::string root = root_.string();
  std::ofstream(root + "/file") << "x";
  std::filesystem::create_directory(root + "/home");
  struct Case {
    const char* name;
    std::string home, data;
    std::string message;
  } cases[] = {
      {"HOME names nothing", root + "/nowhere", root + "/nowhere/.local/share/lectaro",
       "the home folder " + root + "/nowhere does not exist"},
      {"HOME with a trailing slash names nothing", root + "/nowhere/",
       root + "/nowhere/.local/share/lectaro",
       "the home folder " + root + "/nowhere/ does not exist"},
      {"HOME is a regular file", root + "/file", root + "/file/.local/share/lectaro",
       "the home folder " + root + "/file is not a folder"},
      {"a data home below a regular file", root + "/home", root + "/file/data/lectaro",
       "cannot create " + root + "/file/data/lectaro: Not a directory"},
      {"the data folder is a regular file", root + "/home", root + "/file",
       "cannot create " + root + "/file: Not a directory"},
      {"HOME not UTF-8", root + "/h\xff", root + "/h\xff/.local/share/lectaro",
       "the folder " + root +
           "/h\uFFFD/.local/share/lectaro is not named in UTF-8 text (see HOME)"},
      {"a relative data folder", "", ".local/share/lectaro",
       "the folder .local/share/lectaro is not an absolute path (see HOME)"},
  };
  // The same cache path is used in every case, so the exists check below also shows that no
  // earlier case created it.
  for (const Case& c : cases) {
    const std::string cache = root + "/home/.cache/lectaro";
    const Status ready = prepare_data_folders({c.data, cache}, c.home);
    ASSERT_FALSE(ready.ok()) << c.name;
    EXPECT_EQ(ready.error(), c.message) << c.name;
    EXPECT_FALSE(std::filesystem::exists(cache)) << c.name << ": the cache was made all the same";
  }
  // Nothing may be created below a HOME that does not exist, and nothing relative to the current
  // directory for the relative case.
  EXPECT_FALSE(std::filesystem::exists(root + "/nowhere"));
  EXPECT_FALSE(std::filesystem::exists(".local/share/lectaro"));
}

// .cache is a regular file here, so creating the cache below it fails with the system's "Not a
// directory" text after the path.
TEST_F(PageDataFolders, AnUnusableCacheFolderIsReportedToo) {
  const std::string home = root_ / "home";
  std::filesystem::create_directory(home);
  std::ofstream(home + "/.cache") << "x";
  const Status ready =
      prepare_data_folders({home + "/.local/share/lectaro", home + "/.cache/lectaro"}, home);
  ASSERT_FALSE(ready.ok());
  EXPECT_EQ(ready.error(), "cannot create " + home + "/.cache/lectaro: Not a directory");
}

// Room is proven for zero bytes, 60000 bytes and the largest amount stored. The folder must still
// be empty afterwards. A folder that does not exist gives "cannot write in" followed by the errno
// text.
TEST_F(PageDataFolders, ProvesRoomForAScriptAndLeavesNothingBehind) {
  const std::string folder = root_.string();
  for (std::uint64_t bytes : {std::uint64_t{0}, std::uint64_t{60'000}, kMaxStoredBytes}) {
    const Status room = prove_room(folder, bytes);
    EXPECT_TRUE(room.ok()) << bytes << ": " << room.error();
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder)) << "the room check left a file";
  const Status gone = prove_room(folder + "/gone", 10);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "cannot write in " + folder + "/gone: No such file or directory");
}

// An address is our own only when the scheme is ours, the host is exactly "app" and a '/' follows
// it. A query and a fragment may come after the path. A bare host with no path, a longer host,
// userinfo, a port, a blob: wrapper and every other scheme are refused.
TEST(OwnAddress, IsOnlyTheAppHostOfOurScheme) {
  struct Case {
    const char* uri;
    bool own;
  } cases[] = {
      {"lectaro://app/index.html", true},
      {"lectaro://app/assets/index-BXlNX7sw.js?x#y", true},
      {"lectaro://app/", true},
      {"lectaro://app", false},
      {"lectaro://app.evil.example/", false},
      {"lectaro://app@evil.example/", false},
      {"lectaro://app:8080/", false},
      {"lectaro://evil.example/app/", false},
      {"http://app/", false},
      {"blob:lectaro://app/1b4e28ba", false},
      {"about:blank", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_own_address(c.uri), c.own) << c.uri;
}

// Only the exact document URI with status 200 is shown. The comparison is plain string equality,
// so "/", a query or a change of case all fail. Error statuses and our own scripts and styles are
// refused even on our host.
TEST(MainFrame, ShowsThePageDocumentAloneAndOnlyOnSuccess) {
  const std::string document = "lectaro://app/index.html";
  struct Case {
    const char* uri;
    unsigned status;
    bool shown;
  } cases[] = {
      {"lectaro://app/index.html", 200, true},
      {"lectaro://app/index.html", 404, false},
      {"lectaro://app/index.html", 500, false},
      {"lectaro://app/assets/index-BXlNX7sw.js", 200, false},
      {"lectaro://app/assets/index-SR1XfJjX.css", 200, false},
      {"lectaro://app/", 200, false},
      {"lectaro://app/index.html?x", 200, false},
      {"lectaro://app/INDEX.html", 200, false},
      {"lectaro://evil.example/index.html", 200, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(may_show_in_main_frame(c.uri, c.status, document), c.shown)
        << c.uri << " " << c.status;
}

// The bytes and the Asset are function statics, so the returned pointer stays valid after the
// call. The page is found only by the exact path "/index.html".
const Asset* one_page(std::string_view path) {
  static const std::vector<unsigned char> bytes = compress("<!doctype html>");
  static const Asset page{"/index.html", bytes};
  return path == page.path ? &page : nullptr;
}

// Methods are compared case-sensitively, and only GET and HEAD are served. HEAD gets GET's status
// with an empty body. The query and fragment are dropped before the lookup. A 404 body names the
// path for our host but the whole URI for any other address. Answers with status 200 carry the
// asset's type, and every other answer is text/plain.
TEST(AnswerAsset, ServesOurHostToGetAndHeadOnly) {
  struct Case {
    const char* method;
    const char* uri;
    int status;
    std::string body;
  } cases[] = {
      {"GET", "lectaro://app/index.html", 200, "<!doctype html>"},
      {"GET", "lectaro://app/index.html?v=1#top", 200, "<!doctype html>"},
      {"HEAD", "lectaro://app/index.html", 200, ""},
      {"GET", "lectaro://app/missing.js", 404, "not found: /missing.js"},
      {"HEAD", "lectaro://app/missing.js", 404, ""},
      {"POST", "lectaro://app/index.html", 405, "method not allowed: POST"},
      {"PUT", "lectaro://app/index.html", 405, "method not allowed: PUT"},
      {"OPTIONS", "lectaro://app/index.html", 405, "method not allowed: OPTIONS"},
      {"get", "lectaro://app/index.html", 405, "method not allowed: get"},
      {"GET", "lectaro://other/index.html", 404, "not found: lectaro://other/index.html"},
      {"GET", "lectaro://APP/index.html", 404, "not found: lectaro://APP/index.html"},
      {"GET", "lectaro://app.example/index.html", 404,
       "not found: lectaro://app.example/index.html"},
      {"GET", "lectaro://app:80/index.html", 404, "not found: lectaro://app:80/index.html"},
      {"GET", "lectaro://user@app/index.html", 404, "not found: lectaro://user@app/index.html"},
      {"GET", "lectaro://app", 404, "not found: lectaro://app"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.uri);
    const AssetAnswer answer = answer_asset(c.method, c.uri, one_page);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
    EXPECT_EQ(answer.type, c.status == 200 ? "text/html" : "text/plain");
  }
}

}  // namespace

TEST(ParseCall, SaysWhatIsWrongWithAMessage) {
  struct Case {
    std::string json;  // as the page's JSON.stringify writes it
    std::string error;
  };
  const std::vector<Case> cases = {
      {"undefined", "malformed call: the message must be an object"},
      {R"(["start_listening"])", "malformed call: the message must be an object"},
      {R"({"args":{}})", "malformed call: `cmd` must be a string"},
      {R"({"cmd":7,"args":{}})", "malformed call: `cmd` must be a string"},
      {R"({"cmd":"start_listening"})", "malformed call: `args` must be an object"},
      {R"({"cmd":"start_listening","args":[]})", "malformed call: `args` must be an object"},
      {R"({"cmd":"start_listening\u0000x","args":{}})",
       "malformed call: `cmd` holds a NUL character"},
      {R"({"cmd":"\u0000","args":{}})", "malformed call: `cmd` holds a NUL character"},
      {R"({"cmd":"start_listening","args":{"x":"\ud800"}})",
       "malformed call: a string in the message holds a lone UTF-16 surrogate"},
      {R"({"cmd":"start_listening","args":{"x":"a\udc00b"}})",
       "malformed call: a string in the message holds a lone UTF-16 surrogate"},
      {R"({"cmd":"start_listening","args":{"x":"\ud83d\ud83d\ude00"}})",
       "malformed call: a string in the message holds a lone UTF-16 surrogate"},
      {R"({"cmd":"\ud800","args":{}})",
       "malformed call: a string in the message holds a lone UTF-16 surrogate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const Result<Call> call = parse_call(c.json);
    ASSERT_FALSE(call.ok());
    EXPECT_EQ(call.error(), c.error);
  }
}

// Arrays around "x", the message object the first level.
std::string call_nested(int levels) {
  return R"({"cmd":"x","args":{"v":)" + std::string(levels - 2, '[') + R"("x")" +
         std::string(levels - 2, ']') + "}}";
}

// 64 levels pass and 65 fail, and 30000 levels give the same refusal. A bare array of 65 levels is
// refused as too deep rather than as not being an object, so depth is checked before shape.
TEST(ParseCall, RefusesNestingDeeperThan64) {
  const std::string too_deep = "malformed call: the message nests deeper than 64 levels";
  EXPECT_TRUE(parse_call(call_nested(64)).ok());
  EXPECT_EQ(parse_call(call_nested(65)).error(), too_deep);
  EXPECT_EQ(parse_call(call_nested(30000)).error(), too_deep);
  // Brackets inside strings, escaped quotes among them, are no nesting.
  const std::string in_string =
      R"({"cmd":"x","args":{"t":"\"[[[[)" + std::string(100, '{') + R"(\\"}})";
  EXPECT_TRUE(parse_call(in_string).ok()) << parse_call(in_string).error();
  EXPECT_EQ(parse_call(std::string(65, '[') + std::string(65, ']')).error(), too_deep);
}

TEST(ParseCall, TakesWellFormedCalls) {
  struct Case {
    std::string json;
    std::string cmd;
    nlohmann::json args;
  };
  const std::vector<Case> cases = {
      {R"({"cmd":"set_click_through","args":{"enabled":true}})",
       "set_click_through",
       {{"enabled", true}}},
      // A surrogate pair is one character; an escaped backslash before a u is no escape.
      {R"({"cmd":"x","args":{"t":"\ud83d\ude00"}})", "x", {{"t", "\xF0\x9F\x98\x80"}}},
      {R"({"cmd":"x","args":{"t":"\\ud800"}})", "x", {{"t", "\\ud800"}}},
      {R"({"cmd":"x","args":{"t":"\u0000"}})", "x", {{"t", std::string(1, '\0')}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const Result<Call> call = parse_call(c.json);
    ASSERT_TRUE(call.ok()) << call.error();
    EXPECT_EQ(call.value().cmd, c.cmd);
    EXPECT_EQ(call.value().args, c.args);
  }
}
