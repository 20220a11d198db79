#include "shell/plugins/log/page_log.h"

#include <gtest/gtest.h>

#include <string>

namespace marglets::shell::log {
namespace {

using namespace std::chrono_literals;

TEST(PageLineText, KeepsTheTextOnOneLineAndWithinItsLength) {
  struct Case {
    std::string message;
    std::string want;
  };
  const Case cases[] = {
      {"Failed to save: disk full", "Failed to save: disk full"},
      // A page cannot begin a line of its own that looks like the program's.
      {"x\n[2026-12-14][23:57:26][marglets_lib::updater][ERROR] forged",
       "x\\n[2026-12-14][23:57:26][marglets_lib::updater][ERROR] forged"},
      {"a\r\nb\tc\x1b[31m\x7f", "a\\r\\nb\tc\\x1b[31m\\x7f"},
      {"Grüße ✓", "Grüße ✓"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(page_line_text(c.message), c.want) << c.message;

  EXPECT_EQ(page_line_text(std::string(kPageLineMaxBytes, 'a')), std::string(kPageLineMaxBytes, 'a'));
  const std::string cut = page_line_text(std::string(kPageLineMaxBytes + 1, 'a'));
  EXPECT_EQ(cut, std::string(kPageLineMaxBytes - 3, 'a') + "…");
  EXPECT_EQ(cut.size(), kPageLineMaxBytes);

  // Escapes count towards the limit; a cut never splits a character.
  EXPECT_EQ(page_line_text(std::string(10000, '\n')).size(), kPageLineMaxBytes);
  const std::string wide = page_line_text("a" + std::string(3000, '\0') + std::string(3000, '\n'));
  EXPECT_LE(wide.size(), kPageLineMaxBytes);
  std::string umlauts;
  for (int i = 0; i < 3000; ++i) umlauts += "ü";
  const std::string cut_umlauts = page_line_text(umlauts);
  EXPECT_LE(cut_umlauts.size(), kPageLineMaxBytes);
  EXPECT_EQ(cut_umlauts.substr(cut_umlauts.size() - 5), "ü…");
  EXPECT_EQ((cut_umlauts.size() - 3) % 2, 0u) << "a cut inside a character";
}

TEST(PageLogBudget, LetsABurstThroughThenRefillsOverTimeAndCountsWhatItDrops) {
  const auto start = PageLogBudget::Clock::time_point{} + 1000s;
  PageLogBudget budget(1024, 256);
  // Short lines cost the minimum: four fit into the burst.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(budget.admit(10, start)) << i;
  EXPECT_FALSE(budget.admit(10, start));
  EXPECT_FALSE(budget.admit(10, start + 500ms));
  EXPECT_EQ(budget.take_dropped(), 2u);
  EXPECT_EQ(budget.take_dropped(), 0u);

  // One second refills one short line, and no more.
  EXPECT_TRUE(budget.admit(10, start + 1s));
  EXPECT_FALSE(budget.admit(10, start + 1s));
  // A long quiet spell refills up to the burst only.
  const auto later = start + 1h;
  EXPECT_TRUE(budget.admit(1024, later));
  EXPECT_FALSE(budget.admit(1, later));
  // A line longer than the burst never passes; a clock that steps back refills nothing.
  EXPECT_FALSE(budget.admit(4096, later + 1h));
  EXPECT_TRUE(budget.admit(1024, later + 1h));
  EXPECT_FALSE(budget.admit(1, later));
  EXPECT_EQ(budget.take_dropped(), 4u);
}

}  // namespace
}  // namespace marglets::shell::log
