/*
 * Checks the pure functions around a whisper-cli run, without starting a process: building and
 * logging its arguments, reading progress lines, keeping the end of its error text, and turning
 * its JSON into segments. Most tests are tables of input and expected result. Malformed timestamps
 * and segments fall back to zero or empty values, while a wrong top-level shape is an error.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "transcription/worker.h"

namespace marglets::transcription {
namespace {

using Args = std::vector<std::string>;

// Without a thread count the argument is 4, and a count of 0 is raised to 1. An empty language
// counts as none and adds no "-l", but "auto" is passed on like a language code.
TEST(WhisperArgs, ThreadsAndLanguage) {
  struct Case {
    std::optional<std::uint32_t> threads;
    std::optional<std::string> language;
    Args tail;  // after the fixed part
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, {"-t", "4"}},
      {0, std::nullopt, {"-t", "1"}},
      {12, std::nullopt, {"-t", "12"}},
      {4, std::string(""), {"-t", "4"}},
      {4, std::string("auto"), {"-t", "4", "-l", "auto"}},
      {2, std::string("de"), {"-t", "2", "-l", "de"}},
  };
  for (const auto& c : cases) {
    // The path with a space stays one element without quotes, since each element is a separate
    // argument.
    Args expected = {"-m", "/m/model.bin", "-f", "/tmp/a b.wav", "-oj", "-pp"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(whisper_args("/m/model.bin", "/tmp/a b.wav", c.language, c.threads), expected);
  }
}

TEST(WhisperArgs, LogListQuotesEveryArgument) {
  EXPECT_EQ(format_arg_list({"-m", "a \"b\"\\c", ""}), R"(["-m", "a \"b\"\\c", ""])");
  EXPECT_EQ(format_arg_list({}), "[]");
  // A line break in a path cannot start a forged log line.
  EXPECT_EQ(format_arg_list({"x\ny"}), R"(["x\ny"])");
}

// The number may have a plus sign and blanks around it, but not within it. The value 99999999999
// does not fit in 32 bits and must give no result, not a wrapped number.
TEST(ProgressLine, OnlyPercentagesUpToAHundred) {
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {"whisper_print_progress_callback: progress =  10%", 10},
      {"progress = +55", 55},
      {"progress = 100%%", 100},
      {"progress =0", 0},
      {"x progress = 7 % ", 7},
      {"progress = 101%", std::nullopt},
      {"progress = -5%", std::nullopt},
      {"progress = ten%", std::nullopt},
      {"progress = %", std::nullopt},
      {"progress = +", std::nullopt},
      {"progress = 5 5%", std::nullopt},
      {"progress = 99999999999%", std::nullopt},
      {"progress: 50%", std::nullopt},
      {"whisper_init_from_file: loading model", std::nullopt},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(parse_progress_line(line), expected) << line;
}

TEST(KeptErrorText, CutToTheLastFourThousandBytesAtACharacterBoundary) {
  KeptErrorText kept;
  kept.append_line("first");
  EXPECT_EQ(kept.text(), "first\n");
  // 3-byte characters so that the cut point falls inside one.
  const std::string line(99, 'x');
  std::string wide;
  for (int i = 0; i < 40; ++i) wide += "\xE2\x82\xAC";  // euro sign
  // Each pair of lines adds 121 and 100 bytes with their line breaks, so 50 pairs make 11050 bytes
  // and force at least one cut below the 8000 allowed here.
  for (int i = 0; i < 100; ++i) kept.append_line(i % 2 ? line : wide);
  EXPECT_LE(kept.text().size(), 8000u);
  kept.append_line("last");
  EXPECT_LE(kept.text().size(), 8000u);
  EXPECT_TRUE(kept.text().ends_with("last\n"));
  EXPECT_EQ(kept.text().find("first"), std::string::npos);
  // Still valid UTF-8 after the cut: no leading continuation byte.
  EXPECT_NE(static_cast<unsigned char>(kept.text()[0]) & 0xC0, 0x80);
  EXPECT_EQ(utf8_lossy(kept.text()), kept.text());
}

// Fields count from the right, so missing hours or minutes are zero: "01:02:03,250" is 3600 + 120
// + 3 + 0.25 = 3723.25. Anything malformed, negative or not a string gives 0.
TEST(Timestamps, HoursMinutesSecondsWithCommaMilliseconds) {
  const std::pair<Json, double> cases[] = {
      {"00:00:01,500", 1.5},
      {"01:02:03,250", 3723.25},
      {"00:10,000", 10.0},
      {"7,5", 7.5},
      {"", 0.0},
      {"aa:bb:cc", 0.0},
      {12, 0.0},
      {nullptr, 0.0},
      {"00:00:-1,0", 0.0},
      {"1:2:3:4", 0.0},
      {"00::01", 0.0},
  };
  for (const auto& [value, seconds] : cases) EXPECT_DOUBLE_EQ(parse_timestamp_seconds(value), seconds) << value;
}

TEST(WhisperJson, SegmentsFromOffsetsElseTimestamps) {
  const auto parsed = parse_whisper_json(R"({"transcription": [
      {"offsets": {"from": 1500, "to": 3000}, "timestamps": {"from": "00:00:09,000", "to": "00:00:09,000"}, "text": " Hello"},
      {"offsets": {"from": 3000.5}, "text": " world. "},
      {"timestamps": {"from": "00:01:00,250", "to": "00:01:02,000"}, "text": 5},
      {"offsets": "nonsense"},
      42
  ]})");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(parsed->text, "Hello world.");
  ASSERT_EQ(parsed->segments.size(), 5u);
  const std::tuple<double, double, std::string> expected[] = {
      {1.5, 3.0, " Hello"}, {3.0005, 0.0, " world. "}, {60.25, 62.0, ""}, {0.0, 0.0, ""}, {0.0, 0.0, ""}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_DOUBLE_EQ(parsed->segments[i].start, std::get<0>(expected[i])) << i;
    EXPECT_DOUBLE_EQ(parsed->segments[i].end, std::get<1>(expected[i])) << i;
    EXPECT_EQ(parsed->segments[i].text, std::get<2>(expected[i])) << i;
  }
}

TEST(WhisperJson, EmptyArrayIsAnEmptySuccessAndBadShapesFail) {
  const auto empty = parse_whisper_json(R"({"transcription": []})");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->text, "");
  EXPECT_TRUE(empty->segments.empty());

  // Valid JSON of the wrong shape gets one fixed message, whereas text that cannot be parsed gets
  // its own prefix.
  for (const char* text : {R"({"transcription": {}})", R"({"result": []})", "[]", R"("transcription")"}) {
    const auto r = parse_whisper_json(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error(), "Invalid whisper.cpp JSON output format") << text;
  }
  const auto broken = parse_whisper_json(R"({"transcription": [)");
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().starts_with("Invalid whisper JSON: ")) << broken.error();
}

// A sequence cut short gives one replacement for its valid beginning. In the surrogate, 0xA0 may
// not follow 0xED, so none of the three bytes continues another and each is replaced.
TEST(Utf8, BrokenSequencesBecomeOneReplacementEach) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"caf\xC3", "caf\xEF\xBF\xBD"},
      {"\xE2\x82x", "\xEF\xBF\xBDx"},                            // truncated 3-byte sequence: one replacement
      {"\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // two invalid bytes: two
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate half
      {"\xF0\x9F\x8E\xA4!", "\xF0\x9F\x8E\xA4!"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utf8_lossy(in), out);
  // The limit counts characters: the last four are 5 bytes long, because the accented letter takes
  // two. A shorter text comes back whole.
  EXPECT_EQ(last_chars("h\xC3\xA9llo", 4), "\xC3\xA9llo");
  EXPECT_EQ(last_chars("ab", 500), "ab");
}

}  // namespace
}  // namespace marglets::transcription
