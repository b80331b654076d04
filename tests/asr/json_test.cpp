/*
 * Checks two text conversions. to_json on a Hypothesis must give compact JSON with text, isFinal
 * and t in that order, escaping quotes, backslashes and control characters below 0x20.
 * replace_invalid_utf8 must put one U+FFFD in place of each maximal ill-formed subpart, and
 * is_valid_utf8 must agree with it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asr/listening.h"
#include "asr/utf8.h"

namespace lectaro::asr {
namespace {

TEST(HypothesisJson, CompactWithStandardEscapes) {
  struct Case {
    Hypothesis h;
    std::string json;
  };
  const std::vector<Case> cases = {
      {{"xin chào", false, 2345}, R"({"text":"xin chào","isFinal":false,"t":2345})"},
      {{"Tiếng Việt đẹp", true, 0}, R"({"text":"Tiếng Việt đẹp","isFinal":true,"t":0})"},
      {{R"(say "hi" \ back)", false, 7}, R"({"text":"say \"hi\" \\ back","isFinal":false,"t":7})"},
      {{"a\nb\tc\x01\x1f\x7f/", false, 1},
       R"({"text":"a\nb\tc\u0001\u001f)"
       "\x7f"
       R"(/","isFinal":false,"t":1})"},
      // The text as the worker reads it from "a\xff" "b\xe1\x80" (PollerFixture).
      {{"a\xEF\xBF\xBD"
        "b\xEF\xBF\xBD",
        false, 18446744073709551615ull},
       R"({"text":"a)"
       "\xEF\xBF\xBD"
       "b"
       "\xEF\xBF\xBD"
       R"(","isFinal":false,"t":18446744073709551615})"},
  };
  // The exact string comparison pins the key order and the absence of spaces as well as the
  // escapes.
  for (const Case& c : cases) EXPECT_EQ(to_json(c.h).dump(), c.json);
}

// One U+FFFD per maximal ill-formed subsequence.
TEST(Utf8, ReplacesEachMaximalIllFormedSubpartOnce) {
  // The three bytes of U+FFFD in UTF-8, the unit every case below counts replacements in.
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"plain ascii", "plain ascii"},
      {"Việt \xF0\x9F\x98\x80", "Việt \xF0\x9F\x98\x80"},
      {"\x80", fffd},
      {"\xC0\xAF", fffd + fffd},             // overlong lead byte
      {"\xE0\x80\x80", fffd + fffd + fffd},  // E0 needs A0..BF next
      {"\xED\xA0\x80", fffd + fffd + fffd},  // surrogate
      {"\xE1\x80"
       "x",
       fffd + "x"},                                     // truncated three-byte form
      {"\xF0\x9F\x98", fffd},                           // truncated four-byte form at the end
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", fffd + fffd + fffd + fffd + fffd},
      {"a\xC3"
       "b\xC3\xA0",
       "a" + fffd + "b\xC3\xA0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replace_invalid_utf8(c.in), c.out);
    // A text is valid exactly when replacing leaves it unchanged, so each case checks the validity
    // test against the replacement's output.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
}

}  // namespace
}  // namespace lectaro::asr
