/*
 * Covers the parser for meminfo text and the live memory figures. The parser is fed fixed strings,
 * so its results do not depend on the machine. The live readings can only be held to relations
 * that hold anywhere.
 */
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <limits>

namespace marglets::platform {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// "Active" and "Active(anon)" sit side by side so that a prefix match would be caught.
constexpr std::string_view kSample =
    "MemTotal:       16318412 kB\n"
    "MemFree:          912344 kB\n"
    "MemAvailable:    8123456 kB\n"
    "Active:          4000000 kB\n"
    "Active(anon):    1000000 kB\n"
    "HugePages_Total:       0\n";

TEST(ParseMeminfo, ReadsKilobytesAsBytes) {
  EXPECT_EQ(parse_meminfo(kSample, "MemTotal"), 16318412ull * 1024);
  EXPECT_EQ(parse_meminfo(kSample, "MemAvailable"), 8123456ull * 1024);
  // Exact key match: neither a prefix nor a longer name answers for another.
  EXPECT_EQ(parse_meminfo(kSample, "Active"), 4000000ull * 1024);
  EXPECT_EQ(parse_meminfo(kSample, "Active(anon)"), 1000000ull * 1024);
}

TEST(ParseMeminfo, EdgeCases) {
  struct Case {
    const char* label;
    std::string_view text;
    std::optional<std::uint64_t> want;
  };
  // The two large numbers sit on either side of the 64-bit limit. 18014398509481983 is 2^54 - 1,
  // and times 1024 it gives 2^64 - 1024, which still fits. One more gives 2^64, which does not, so
  // the result stays at the maximum instead of wrapping round to 0. Malformed values give no
  // result rather than 0, because "0 kB" is itself a valid reading.
  const Case cases[] = {
      {"missing key", "MemFree: 1 kB\n", std::nullopt},
      {"key only as prefix", "MemTotalX: 1 kB\n", std::nullopt},
      {"empty text", "", std::nullopt},
      {"last line without feed", "MemFree: 1 kB\nMemTotal: 2 kB", 2048},
      {"crlf line end", "MemTotal: 2 kB\r\n", 2048},
      {"no space after colon", "MemTotal:2 kB\n", 2048},
      {"zero", "MemTotal: 0 kB\n", 0},
      {"largest exact value", "MemTotal: 18014398509481983 kB\n", 18014398509481983ull * 1024},
      {"product saturates", "MemTotal: 18014398509481984 kB\n", kMax},
      {"number past 64 bits saturates", "MemTotal: 99999999999999999999999999 kB\n", kMax},
      {"malformed line before is skipped", "garbage\nMemTotal: 3 kB\n", 3072},
      {"no number", "MemTotal: kB\n", std::nullopt},
      {"negative", "MemTotal: -5 kB\n", std::nullopt},
      {"no unit", "MemTotal: 5\n", std::nullopt},
      {"other unit", "MemTotal: 5 MB\n", std::nullopt},
      {"trailing junk", "MemTotal: 5 kB extra\n", std::nullopt},
      {"first of duplicates", "MemTotal: 1 kB\nMemTotal: 2 kB\n", 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(parse_meminfo(c.text, "MemTotal"), c.want);
  }
}

TEST(SystemMemory, ReadsThisMachine) {
  auto total = total_memory_bytes();
  auto available = available_memory_bytes();
  // Both values must be present before they are dereferenced below.
  ASSERT_TRUE(total && available);
  EXPECT_GT(*total, 0u);
  EXPECT_LE(*available, *total);
}

}  // namespace
}  // namespace marglets::platform
