/*
 * Drives the logging functions as callers do, through start_logging, the level calls and
 * stop_logging, and compares what reaches standard output with what reaches the file. The logger
 * is state shared by the whole process, so the LogTest fixture stops it after each test and gives
 * each test a folder of its own. Where the time of a line can't be known beforehand, without_time
 * checks the shape of the stamp and strips it, leaving the rest for an exact comparison. Two tests
 * put several threads on the logger, one looking for torn lines and one restarting the log under
 * load.
 */
#include "shell/log.h"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "shell/plugins/log/log_plugin.h"
#include "support/temp_dir.h"

namespace marglets::shell::log {
namespace {

using testing::read_all;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_all;
namespace fs = std::filesystem;
using std::chrono::system_clock;

// std::getline drops the newline and adds no empty entry after a final one, so "a\nb\n" gives two
// lines and an empty text gives none. The line counts in the tests rely on this.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "[YYYY-MM-DD][HH:MM:SS]" is 22 characters.
std::string without_time(const std::string& line) {
  // Static, so the pattern is compiled once however many lines a test passes through.
  static const std::regex stamp(R"(^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\])");
  EXPECT_TRUE(std::regex_search(line, stamp)) << line;
  return line.substr(22);
}

// Builds the expected stamp with gmtime_r, which ignores TZ, so it stays in UTC under the
// fixture's shifted zone.
std::string utc_stamp(system_clock::time_point when) {
  std::time_t t = system_clock::to_time_t(when);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "[%Y-%m-%d][%H:%M:%S]", &tm);
  return text;
}

// Runs every test fourteen hours ahead of UTC, so local time cannot pass for UTC.
class LogTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so TZ already holds the test zone when tzset
  // makes the C library read it.
  LogTest() { ::tzset(); }
  // Runs before the members are destroyed, so logging ends before dir_ deletes the folder. It also
  // covers tests that an ASSERT leaves early.
  ~LogTest() override { stop_logging(); }
  LogConfig config() const { return {dir_.path() / "logs", "Marglets.log"}; }
  fs::path file() const { return dir_.path() / "logs" / "Marglets.log"; }

  TempDir dir_;

 private:
  struct TzsetOnExit {
    ~TzsetOnExit() { ::tzset(); }
  } tzset_on_exit_;  // destroyed after tz_ has put TZ back
  // POSIX zone strings count hours west of UTC as positive, so -14 means ahead. Keep this after
  // tzset_on_exit_: members are destroyed in reverse order, and the reload needs the restored TZ.
  ScopedEnv tz_{"TZ", "XYZ-14"};
};

system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
  using namespace std::chrono;
  // sys_days counts from midnight UTC on 1970-01-01, so the process time zone plays no part in the
  // result.
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms};
}

TEST_F(LogTest, FormatLineIsExactAndInUtc) {
  struct Case {
    system_clock::time_point when;
    Level level;
    const char* target;
    const char* message;
    const char* want;
  };
  // The 1969 case lies 500 ms before the epoch. Rounding towards zero would print 1970-01-01
  // 00:00:00, so it passes only when the fraction is cut downwards. The last case shows that
  // braces in a finished message are not read as format fields.
  const Case cases[] = {
      {utc(2026, 12, 14, 23, 57, 26), Level::Warn, "marglets_lib::local_llm",
       "Reaped stray llama-server process(es) at /x",
       "[2026-12-14][23:57:26][marglets_lib::local_llm][WARN] Reaped stray llama-server process(es) at /x\n"},
      // Fractions are cut, never rounded up into the next second or day.
      {utc(2026, 12, 31, 23, 59, 59, 999), Level::Error, "t", "m", "[2026-12-31][23:59:59][t][ERROR] m\n"},
      {utc(2024, 2, 29, 0, 0, 0), Level::Info, "t", "", "[2024-02-29][00:00:00][t][INFO] \n"},
      {utc(1969, 12, 31, 23, 59, 59, 500), Level::Debug, "t", "m", "[1969-12-31][23:59:59][t][DEBUG] m\n"},
      {utc(2030, 1, 2, 3, 4, 5), Level::Trace, "a::b", "{} braces stay",
       "[2030-01-02][03:04:05][a::b][TRACE] {} braces stay\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_line(c.when, c.level, c.target, c.message), c.want);
}

TEST_F(LogTest, LinesCarryUtcTimeOnBothOutputs) {
  std::time_t now = std::time(nullptr);
  std::tm local{}, universal{};
  ::localtime_r(&now, &local);
  ::gmtime_r(&now, &universal);
  // Without a shifted zone, a logger printing local time would pass the checks below, so the test
  // gives up here.
  ASSERT_NE(local.tm_hour, universal.tm_hour) << "time zone not in effect";

  ASSERT_TRUE(start_logging(config()));
  ::testing::internal::CaptureStdout();
  auto before = system_clock::now();
  info("t", "now");
  auto after = system_clock::now();
  std::string out = ::testing::internal::GetCapturedStdout();

  for (const std::string& text : {out, read_all(file())}) {
    auto lines = lines_of(text);
    ASSERT_EQ(lines.size(), 1u) << text;
    std::string stamp = lines[0].substr(0, 22);
    // The clock may tick over to the next second between the two readings, so the stamp of either
    // one is accepted.
    EXPECT_TRUE(stamp == utc_stamp(before) || stamp == utc_stamp(after)) << lines[0];
  }
}

TEST_F(LogTest, InfoLevelDropsDebugAndTraceEverywhere) {
  ASSERT_TRUE(start_logging(config()));
  ::testing::internal::CaptureStdout();
  error("marglets_lib::a", "e {}", 1);
  warn("marglets_lib::b", "w {}", "two");
  info("marglets_lib::c", "i {:.1f}", 3.0);
  debug("marglets_lib::d", "d");
  trace("marglets_lib::e", "t");
  // write is called directly too, so the level has to be applied there as well and not just in the
  // debug and trace helpers.
  write(Level::Debug, "marglets_lib::f", "direct debug");
  write(Level::Trace, "marglets_lib::g", "direct trace");
  write(Level::Info, "marglets_lib::h", "direct info");
  std::string out = ::testing::internal::GetCapturedStdout();

  const std::vector<std::string> want = {
      "[marglets_lib::a][ERROR] e 1",
      "[marglets_lib::b][WARN] w two",
      "[marglets_lib::c][INFO] i 3.0",
      "[marglets_lib::h][INFO] direct info",
  };
  for (const std::string& text : {out, read_all(file())}) {
    std::vector<std::string> got;
    for (const auto& line : lines_of(text)) got.push_back(without_time(line));
    EXPECT_EQ(got, want);
  }
}

TEST_F(LogTest, StandardOutputOnlyOutsideStartAndStop) {
  ::testing::internal::CaptureStdout();
  info("t", "before start");
  ASSERT_TRUE(start_logging(config()));
  info("t", "while running");
  stop_logging();
  info("t", "after stop");
  std::string out = ::testing::internal::GetCapturedStdout();

  auto printed = lines_of(out);
  // Standard output gets all three lines, while the file gets just the one written between start
  // and stop.
  ASSERT_EQ(printed.size(), 3u) << out;
  EXPECT_EQ(without_time(printed[0]), "[t][INFO] before start");
  EXPECT_EQ(without_time(printed[2]), "[t][INFO] after stop");
  auto filed = lines_of(read_all(file()));
  ASSERT_EQ(filed.size(), 1u);
  EXPECT_EQ(without_time(filed[0]), "[t][INFO] while running");
}

TEST_F(LogTest, StartContinuesAnEarlierFileAndAppliesItsLimit) {
  fs::create_directories(file().parent_path());
  write_all(file(), "earlier run\n");
  LogConfig small = config();
  small.max_bytes = 60;

  ASSERT_TRUE(start_logging(small));
  ::testing::internal::CaptureStdout();
  info("t", "first");  // 12 + 38 bytes: continues the file
  // Read before the second call, because that call replaces the contents.
  std::string after_first = read_all(file());
  info("t", "second");  // 50 + 39 > 60: begins anew
  ::testing::internal::GetCapturedStdout();

  auto first = lines_of(after_first);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0], "earlier run");
  auto second = lines_of(read_all(file()));
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(without_time(second[0]), "[t][INFO] second");
}

TEST_F(LogTest, UnopenableFileIsAnErrorAndStandardOutputGoesOn) {
  fs::create_directories(file());  // a folder where the file should be
  ::testing::internal::CaptureStdout();
  auto started = start_logging(config());
  info("t", "still here");
  std::string out = ::testing::internal::GetCapturedStdout();

  // Checked after the capture has ended, so an early exit can't leave standard output redirected.
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().find("Is a directory (os error 21)"), std::string::npos) << started.error();
  auto lines = lines_of(out);
  ASSERT_EQ(lines.size(), 1u) << out;
  EXPECT_EQ(without_time(lines[0]), "[t][INFO] still here");
}

TEST_F(LogTest, FolderThatCannotBeCreatedIsAnError) {
  // A plain file stands where a parent folder is needed, so "logs" can't be created beneath it.
  write_all(dir_.path() / "plain", "");
  auto started = start_logging({dir_.path() / "plain" / "logs", "Marglets.log"});
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().find("plain"), std::string::npos) << started.error();
}

TEST_F(LogTest, ConcurrentWritersProduceWholeLines) {
  ASSERT_TRUE(start_logging(config()));
  ::testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      // Message lengths run from 0 to 49 fill characters, so a torn or merged line would break the
      // pattern below. The thread number stays a single digit, as the pattern expects.
      for (int i = 0; i < 200; ++i) info("thread", "{} {}", t, std::string(static_cast<std::size_t>(i % 50), 'x'));
    });
  }
  for (auto& thread : threads) thread.join();
  std::string out = ::testing::internal::GetCapturedStdout();

  static const std::regex whole(R"(^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[thread\]\[INFO\] \d x*$)");
  for (const std::string& text : {out, read_all(file())}) {
    auto lines = lines_of(text);
    // 8 threads times 200 lines.
    EXPECT_EQ(lines.size(), 1600u);
    for (const auto& line : lines) ASSERT_TRUE(std::regex_match(line, whole)) << line;
  }
}

TEST_F(LogTest, StopWhileOtherThreadsWriteIsSafe) {
  std::atomic<bool> done{false};
  ::testing::internal::CaptureStdout();
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&done] {
      while (!done) info("thread", "line");
    });
  }
  // Each round opens the same file again while the writers keep going, so their calls meet the
  // logger running, stopped and in between.
  for (int round = 0; round < 200; ++round) {
    ASSERT_TRUE(start_logging(config()));
    stop_logging();
  }
  // Has to come before the joins, since the writers loop until they see it.
  done = true;
  for (auto& writer : writers) writer.join();
  ::testing::internal::GetCapturedStdout();

  // How many lines reach the file depends on scheduling, so only the form of each line is checked,
  // not the count.
  for (const auto& line : lines_of(read_all(file()))) EXPECT_EQ(without_time(line), "[thread][INFO] line");
}

}  // namespace
}  // namespace marglets::shell::log
