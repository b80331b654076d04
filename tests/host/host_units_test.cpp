#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/assets.h"
#include "host/grants.h"
#include "host/own_content.h"

using namespace lectaro;
using namespace lectaro::host;

namespace {

std::vector<unsigned char> compress(const std::string& bytes) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
  size_t size = out.size();
  BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, bytes.size(),
                        reinterpret_cast<const uint8_t*>(bytes.data()), &size, out.data());
  out.resize(size);
  return out;
}

std::string noise(size_t n) {
  std::string s;
  unsigned x = 12345;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  return s;
}

TEST(BrotliDecompress, RestoresExactBytes) {
  for (const std::string& original : {std::string(), std::string("<!doctype html>"),
                                      std::string(3, '\0') + "after nulls", noise(200000)}) {
    Result<std::string> out = brotli_decompress(compress(original));
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out.value(), original);
  }
}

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
    EXPECT_NE(out.error().find(c.message), std::string::npos) << c.name << ": " << out.error();
  }
}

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

TEST(LabelPattern, Matches) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  } cases[] = {{"main", "main", true},    {"main", "Main", false},   {"main", "main2", false},
               {"main", "mai", false},    {"main", "", false},       {"", "", true},
               {"*", "", true},           {"*", "anything", true},   {"m*", "main", true},
               {"m*n", "main", true},     {"m*n", "mainx", false},   {"*n*", "pane", true},
               {"si*e", "side", true},    {"si*e", "sid", false}};
  for (const Case& c : cases)
    EXPECT_EQ(label_matches(c.pattern, c.label), c.match) << c.pattern << " vs " << c.label;
}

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

}  // namespace
