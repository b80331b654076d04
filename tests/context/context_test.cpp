/*
 * Checks the context the application is built with: the compiled asset table against the page
 * files on disk, and the host configuration from build_context, meaning identity, the single main
 * window, its grants and its icon. It also checks the semantic-version and window-label parsers.
 * Asset bodies are stored brotli-compressed, so decompress streams them back before comparing with
 * the files in LECTARO_PAGE_DIR. The icon test decodes the PNG with gdk-pixbuf and compares its
 * rows with the configured RGBA bytes.
 */
#include "context/context.h"

#include <brotli/decode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "context/assets.h"
#include "context/label_pattern.h"
#include "context/semver.h"
#include "host/grants.h"

namespace lectaro::context {
namespace {

// Reads the whole file in binary mode; a file that fails to open records a failure and gives an
// empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Decodes one brotli stream through a 4096-byte buffer, appending what each call produced, and
// loops while the decoder asks for more output room.
std::string decompress(std::span<const unsigned char> compressed) {
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::string out;
  size_t available_in = compressed.size();
  const uint8_t* next_in = compressed.data();
  BrotliDecoderResult result;
  do {
    uint8_t buffer[4096];
    size_t available_out = sizeof buffer;
    uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buffer), next_out - buffer);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(decoder);
  // Success with no input left over means the data was exactly one complete stream.
  EXPECT_EQ(result, BROTLI_DECODER_RESULT_SUCCESS);
  EXPECT_EQ(available_in, 0u);
  return out;
}

TEST(AssetTable, EachKeyYieldsExactlyThePageFile) {
  const std::vector<std::string> keys = {"/index.html", "/assets/index-SR1XfJjX.css",
                                         "/assets/index-BXlNX7sw.js"};
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    const host::Asset* asset = find_asset(key);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->path, key);
    // Each key already starts with '/', so plain concatenation gives the path.
    const std::string file = read_file(LECTARO_PAGE_DIR + key);
    // An empty file would let an empty decode pass, so that case is ruled out first.
    EXPECT_FALSE(file.empty());
    EXPECT_EQ(decompress(asset->brotli), file);
  }
}

TEST(AssetTable, OtherPathsAreNotFound) {
  // Lookup is exact: there is no case folding, trailing-slash, query, double-slash or dot-segment
  // handling, and a made-up hashed name is not found.
  for (const char* path : {"", "/", "index.html", "/INDEX.HTML", "/index.htm", "/index.html/",
                           "/index.html?x", "/assets/", "/assets/index-XXXXXXXX.js",
                           "/assets/index-sr1xfjjx.css", "//index.html", "/../dist/index.html"}) {
    EXPECT_EQ(find_asset(path), nullptr) << path;
  }
}

TEST(Context, IdentityAndTheMainWindow) {
  const auto built = build_context();
  ASSERT_TRUE(built.ok()) << built.error();
  const host::AppConfig& config = built.value().host;

  EXPECT_EQ(config.identity.name, "lectaro");
  EXPECT_EQ(config.identity.version, "0.1.0");
  // The parsed version must agree with the identity's version text.
  EXPECT_EQ(built.value().version, (SemVer{0, 1, 0, "", ""}));
  EXPECT_EQ(config.identity.identifier, "com.tavrik.lectaro");
  EXPECT_EQ(config.identity.title, "Lectaro");

  ASSERT_EQ(config.windows.size(), 1u);
  const host::WindowDef& w = config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.start_page, "index.html");
  EXPECT_EQ(w.title, "Lectaro");
  // Comparing pairs makes a failure show both dimensions at once.
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1000, 620));
  EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(420, 260));
  EXPECT_TRUE(w.transparent);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.always_on_top);
  EXPECT_TRUE(w.all_workspaces);

  // The config holds find_asset itself, and the start page with '/' in front is one of its keys.
  EXPECT_EQ(config.assets, &find_asset);
  EXPECT_NE(config.assets("/" + w.start_page), nullptr);
}

TEST(Context, GrantsReachWindowMainOnly) {
  const auto built = build_context();
  ASSERT_TRUE(built.ok()) << built.error();
  const std::vector<host::Grant>& grants = built.value().host.grants;
  const std::vector<std::string> granted = {"event.listen",
                                            "window.start_dragging",
                                            "window.set_always_on_top",
                                            "window.set_ignore_cursor_events",
                                            "window.set_focus",
                                            "storage.check"};
  for (const std::string& facility : granted) {
    EXPECT_TRUE(host::is_granted(grants, "main", facility)) << facility;
    // Labels match exactly: a different case, a prefix, an extension, a leading space or a child
    // path is each refused.
    for (const char* other : {"Main", "main2", "mai", "", "settings", "main/child", " main"}) {
      EXPECT_FALSE(host::is_granted(grants, other, facility)) << other << " " << facility;
    }
  }
  for (const char* facility : {"window.close", "window.set_size", "window.hide",
                               "window.set_position", "global_shortcut.register",
                               "global_shortcut.unregister", "event.emit", "host:event.listen"}) {
    EXPECT_FALSE(host::is_granted(grants, "main", facility)) << facility;
  }
}

TEST(Context, WindowIconIsThePictureOfTheSmallIcon) {
  const auto built = build_context();
  ASSERT_TRUE(built.ok()) << built.error();
  const host::Icon& icon = built.value().host.icon;
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  // 32 × 32 pixels × 4 bytes = 4096.
  ASSERT_EQ(icon.rgba.size(), 4096u);

  GError* error = nullptr;
  GdkPixbuf* png = gdk_pixbuf_new_from_file(LECTARO_ICON_PNG, &error);
  ASSERT_NE(png, nullptr) << error->message;
  ASSERT_EQ(gdk_pixbuf_get_width(png), 32);
  ASSERT_EQ(gdk_pixbuf_get_height(png), 32);
  ASSERT_EQ(gdk_pixbuf_get_n_channels(png), 4);
  // Pixbuf rows may be padded, so each 128-byte row (32 × 4) is compared from its own stride
  // offset.
  const int stride = gdk_pixbuf_get_rowstride(png);
  const guchar* pixels = gdk_pixbuf_read_pixels(png);
  for (int y = 0; y < 32; ++y) {
    ASSERT_TRUE(std::equal(icon.rgba.begin() + y * 128, icon.rgba.begin() + (y + 1) * 128,
                           pixels + y * stride))
        << "row " << y;
  }
  g_object_unref(png);
}

TEST(SemVer, Parses) {
  struct Case {
    const char* text;
    SemVer expected;
  };
  const std::vector<Case> valid = {
      {"0.1.0", {0, 1, 0, "", ""}},
      {"10.20.30", {10, 20, 30, "", ""}},
      {"1.2.3-alpha.1", {1, 2, 3, "alpha.1", ""}},
      {"1.0.0-0.3.7", {1, 0, 0, "0.3.7", ""}},
      {"1.0.0-x-y-z.--", {1, 0, 0, "x-y-z.--", ""}},
      {"1.0.0+20130313144700", {1, 0, 0, "", "20130313144700"}},
      {"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, "beta", "exp.sha.5114f85"}},
      {"1.0.0+001", {1, 0, 0, "", "001"}},  // leading zeros are fine in build metadata
      {"18446744073709551615.0.0", {18446744073709551615u, 0, 0, "", ""}},
  };
  for (const Case& c : valid) {
    const auto parsed = parse_semver(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed.value(), c.expected) << c.text;
  }
}

TEST(SemVer, Rejects) {
  // Leading zeros are refused in numeric parts and in a numeric pre-release part ("1.2.3-01"),
  // though build metadata "001" is accepted; empty identifiers and surrounding spaces are refused
  // too.
  for (const char* text : {"",           "1",
                           "1.2",        "1.2.3.4",
                           "01.2.3",     "1.02.3",
                           "1.2.03",     "v1.2.3",
                           "-1.2.3",     "1.2.3-",
                           "1.2.3+",     "1.2.3-01",
                           "1.2.3-a..b", "1.2.3-a.",
                           "1.2.3+a..b", "1.2.3 ",
                           " 1.2.3",     "a.b.c",
                           "1..3",       "1.2.3-ä",
                           "1.2.+3",     "18446744073709551616.0.0"}) {
    const auto parsed = parse_semver(text);
    ASSERT_FALSE(parsed.ok()) << text;
    // Every rejection gives the same message with the input quoted, naming no part.
    EXPECT_EQ(parsed.error(), "invalid semantic version \"" + std::string(text) + "\"");
  }
}

TEST(LabelPattern, TakesLabelCharactersAndWildcards) {
  // Letters, digits, '-', '/', ':', '_' and '*' are accepted, and the parsed value is the text
  // unchanged.
  for (const char* text : {"main", "*", "win-*", "a/b:c_D9"}) {
    const auto parsed = parse_label_pattern(text);
    ASSERT_TRUE(parsed.ok()) << text;
    EXPECT_EQ(parsed.value(), text);
  }
  // Empty text, a space, other punctuation, brackets and non-ASCII bytes are each refused.
  for (const char* text : {"", "ma in", "main!", "m\xc3\xa4in", "main?", "[main]"}) {
    EXPECT_FALSE(parse_label_pattern(text).ok()) << text;
  }
}

}  // namespace
}  // namespace lectaro::context
