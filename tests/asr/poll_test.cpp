/*
 * Tests one recognition pass. speech_present judges loudness. Poller feeds each batch to a
 * Decoding stream, decodes while the stream is ready, reads its JSON result and sends partial,
 * final and speech-activity events to the sink. ScriptedStream takes the recogniser's place: the
 * test sets the result and the endpoint, then reads back counts of what the pass called.
 * guarded_pass turns anything the stream throws into an error Status.
 */
#include "asr/poll.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "events.h"

namespace lectaro::asr {
namespace {

using namespace std::chrono_literals;

// The cases pin the rule as RMS strictly above 0.008. One sample of 0.008 is exactly at the
// threshold. The impulse gives 0.5 / sqrt(4800), about 0.0072, and the four-sample batch gives
// sqrt(0.0002), about 0.014.
TEST(SpeechPresent, RmsStrictlyAboveThreshold) {
  struct Case {
    const char* name;
    std::vector<float> batch;
    bool speech;
  };
  std::vector<float> impulse(4800, 0.0f);
  impulse[0] = 0.5f;
  const std::vector<Case> cases = {
      {"one sample of exactly 0.008", {0.008f}, false},
      {"4800 samples of 0.01", std::vector<float>(4800, 0.01f), true},
      {"0.5 then 4799 zeros", impulse, false},
      {"0.02, -0.02, 0, 0", {0.02f, -0.02f, 0.0f, 0.0f}, true},
      {"4800 zeros", std::vector<float>(4800, 0.0f), false},
      {"just above the threshold", {0.0080001f}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(speech_present(c.batch), c.speech) << c.name;
}

// The recognition stream with a result and endpoint set by the test, and a
// record of what the pass asked of it.
struct ScriptedStream : Decoding {
  // The result the next pass reads; nullopt stands for a stream that has no result.
  std::optional<std::string> json;
  bool endpoint = false;
  // ready() returns true this many times, then false.
  int ready_steps = 0;

  // The size of each batch the pass handed to accept().
  std::vector<std::size_t> accepted;
  int decodes = 0;
  // How many times the pass asked whether the utterance has ended.
  int endpoint_queries = 0;
  int resets = 0;

  void accept(std::span<const float> samples) override { accepted.push_back(samples.size()); }
  bool ready() override { return ready_steps-- > 0; }
  void decode() override { ++decodes; }
  std::optional<std::string> result_json() override { return json; }
  bool is_endpoint() override {
    ++endpoint_queries;
    return endpoint;
  }
  void reset() override { ++resets; }
};

// A result in the recogniser's JSON layout, with only the text varying.
std::string result(const std::string& text) {
  return R"({"is_final":false,"start_time":0.0,"text":")" + text + R"(","tokens":[]})";
}

struct PollerFixture : testing::Test {
  ScriptedStream stream;
  std::vector<std::string> events;
  EventSink sink = [this](AsrEvent e) { events.push_back(describe(e)); };
  // The 48000 Hz rate makes the pass convert each batch before it feeds the stream.
  Poller poller{stream, 48000.0f, std::chrono::steady_clock::now(), sink};

  void pass_with(std::optional<std::string> json, bool endpoint) {
    stream.json = std::move(json);
    stream.endpoint = endpoint;
    // An empty batch exercises only reading the result and the endpoint.
    poller.pass({});
  }
};

// Each case starts from a fresh Poller whose last sent text is "xin". The probe then shows what
// the case left as the last text: a probe equal to it is not sent, while a reset after an endpoint
// lets the same text go out again.
TEST_F(PollerFixture, ResultAndEndpointCases) {
  struct Case {
    const char* name;
    std::optional<std::string> json;
    bool endpoint;
    std::vector<std::string> sent;
    bool asked;
    bool reset;
    std::string probe;  // a later partial result, to see what last_text became
    bool probe_is_sent;
  };
  const std::vector<Case> cases = {
      {"no result", std::nullopt, true, {}, false, false, "xin", false},
      {"unreadable result", "{not json", true, {}, false, false, "xin", false},
      {"result without a text string", R"({"text":5})", true, {}, false, false, "xin", false},
      {"empty text", result(""), false, {}, true, false, "xin", false},
      {"empty text at an endpoint", result(""), true, {}, true, true, "xin", true},
      {"new text", result("xin chào"), false, {"partial xin chào"}, true, false, "xin chào", false},
      {"same text", result("xin"), false, {}, true, false, "xin", false},
      {"new text at an endpoint",
       result("xin chào"),
       true,
       {"final xin chào"},
       true,
       true,
       "xin chào",
       true},
      {"same text at an endpoint", result("xin"), true, {"final xin"}, true, true, "xin", true},
      {"invalid UTF-8 in the text",
       result("ch\xE0o"),
       false,
       {"partial ch\xEF\xBF\xBDo"},
       true,
       false,
       "ch\xEF\xBF\xBDo",
       false},
      {"a stray byte and a cut sequence",
       result("a\xff"
              "b\xe1\x80"),
       false,
       {"partial a\xEF\xBF\xBD"
        "b\xEF\xBF\xBD"},
       true,
       false,
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedStream fresh;
    // The fixture's stream object is reused in place and cleared by copying a fresh one over it.
    stream = fresh;
    events.clear();
    Poller p{stream, 48000.0f, std::chrono::steady_clock::now(), sink};
    stream.json = result("xin");
    p.pass({});
    ASSERT_EQ(events, std::vector<std::string>{"partial xin"});
    events.clear();
    // The endpoint query from the warm-up pass is not counted.
    stream.endpoint_queries = 0;

    stream.json = c.json;
    stream.endpoint = c.endpoint;
    p.pass({});
    EXPECT_EQ(events, c.sent);
    EXPECT_EQ(stream.endpoint_queries, c.asked ? 1 : 0);
    EXPECT_EQ(stream.resets, c.reset ? 1 : 0);

    events.clear();
    stream.json = result(c.probe);
    stream.endpoint = false;
    p.pass({});
    EXPECT_EQ(events.size(), c.probe_is_sent ? 1u : 0u);
  }
}

// Traced pass by pass: the empty text sends nothing, "xin" and "xin chào" are sent once each, the
// endpoint turns the repeated text into a final and resets, and after the reset "xin" is sent
// again.
TEST_F(PollerFixture, OneUtterancePassByPass) {
  const struct {
    const char* text;
    bool endpoint;
  } passes[] = {{"", false},        {"xin", false}, {"xin chào", false}, {"xin chào", false},
                {"xin chào", true}, {"", false},    {"xin", false}};
  for (const auto& p : passes) pass_with(result(p.text), p.endpoint);
  EXPECT_EQ(events, (std::vector<std::string>{"partial xin", "partial xin chào", "final xin chào",
                                              "partial xin"}));
  EXPECT_EQ(stream.resets, 1);
}

// RMS 0.1 counts as speech and 0.001 does not, and the run starts out not speaking. The events
// flip only at the first loud batch, the first quiet one after it, and the next loud one. The
// final [0.5, 0.5] is loud but changes nothing.
TEST_F(PollerFixture, SpeechActivityFlipsOnlyOnChangeAndEmptyBatchesFeedNothing) {
  stream.json = result("");
  const std::vector<float> loud(4800, 0.1f);
  const std::vector<float> quiet(4800, 0.001f);
  for (const auto* batch : {&quiet, &loud, &loud, &quiet, &quiet, &loud}) poller.pass(*batch);
  poller.pass({});
  poller.pass({0.5f, 0.5f});
  EXPECT_EQ(events, (std::vector<std::string>{"vad true", "vad false", "vad true"}));
  // Seven non-empty batches, each fed once; the two-sample one yields no
  // sample at 48 kHz and is still fed.
  EXPECT_EQ(stream.accepted, (std::vector<std::size_t>{1600, 1600, 1600, 1600, 1600, 1600, 0}));
  // One endpoint query for each of the eight passes, since every pass reads a result with a text.
  EXPECT_EQ(stream.endpoint_queries, 8);
}

TEST_F(PollerFixture, DecodesWhileReadyInEveryPassAndStampsWholeMilliseconds) {
  stream.ready_steps = 3;
  stream.json = result("");
  poller.pass({});
  // All three ready steps are used up within a single pass.
  EXPECT_EQ(stream.decodes, 3);

  // The start is set 2.3456789 s in the past, so a stamp in whole milliseconds is at least 2345.
  // The upper bound allows up to a second of slow running.
  const auto start = std::chrono::steady_clock::now() - 2345678900ns;
  std::vector<Hypothesis> made;
  EventSink keep = [&](AsrEvent e) { made.push_back(std::get<Hypothesis>(e)); };
  Poller stamped{stream, 16000.0f, start, keep};
  stream.json = result("xin");
  stamped.pass({});
  ASSERT_EQ(made.size(), 1u);
  EXPECT_GE(made[0].t, 2345u);
  EXPECT_LT(made[0].t, 2345u + 1000u);
}

// What the recogniser throws ends the pass as an error, whichever call threw.
TEST(GuardedPass, TurnsWhatTheRecognizerThrowsIntoTheRunsError) {
  struct Throwing : ScriptedStream {
    // Selects which call throws: 1 decode, 2 the result, 3 accept; 0 throws nothing.
    int throw_in = 0;  // 1: decode, 2: the result, 3: accept
    void decode() override {
      if (throw_in == 1) throw std::out_of_range("map::at");
    }
    std::optional<std::string> result_json() override {
      // A thrown value that is not a std::exception gives the error text with no detail after it.
      if (throw_in == 2) throw 42;
      return result("xin");
    }
    void accept(std::span<const float>) override {
      if (throw_in == 3) throw std::runtime_error("bad shape");
    }
  };
  const struct {
    int throw_in;
    std::string status;
    std::vector<std::string> sent;
  } cases[] = {
      {0, "ok", {"vad true", "partial xin"}},
      {1, "recognizer failed: map::at", {"vad true"}},
      {2, "recognizer failed", {"vad true"}},
      {3, "recognizer failed: bad shape", {"vad true"}},
  };
  for (const auto& c : cases) {
    Throwing stream;
    stream.throw_in = c.throw_in;
    // One ready step makes sure decode is called.
    stream.ready_steps = 1;
    std::vector<std::string> events;
    EventSink sink = [&](AsrEvent e) { events.push_back(describe(e)); };
    Poller poller{stream, 16000.0f, std::chrono::steady_clock::now(), sink};
    // A loud 1600-sample batch sends "vad true" before any stream call, which is why every case
    // has that event, even when accept throws.
    const Status passed = guarded_pass(poller, std::vector<float>(1600, 0.5f));
    EXPECT_EQ(passed ? "ok" : passed.error(), c.status) << c.throw_in;
    EXPECT_EQ(events, c.sent) << c.throw_in;
  }
}

}  // namespace
}  // namespace lectaro::asr
