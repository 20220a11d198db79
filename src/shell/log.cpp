#include "shell/log.h"

#include <cstdio>
#include <mutex>

namespace marglets::shell::log {
namespace {

struct State {
  std::mutex mutex;  // keeps each line whole and in the same order on both outputs
  std::function<void(std::string_view)> file_output;
};

// Never destroyed, so threads still logging during exit find it intact.
State& state() {
  static State* instance = new State;
  return *instance;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "TRACE";
}

std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                        std::string_view message) {
  using namespace std::chrono;
  // Calendar arithmetic on the time point itself: no time zone is ever consulted.
  auto secs = floor<seconds>(when);
  auto day = floor<days>(secs);
  year_month_day date{day};
  hh_mm_ss time{secs - day};
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count(), target, level_name(level), message);
}

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  std::string line = format_line(std::chrono::system_clock::now(), level, target, message);
  State& s = state();
  std::lock_guard lock(s.mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  if (s.file_output) s.file_output(line);
}

void set_file_output(std::function<void(std::string_view line)> output) {
  State& s = state();
  std::function<void(std::string_view)> old;
  {
    std::lock_guard lock(s.mutex);
    old = std::exchange(s.file_output, std::move(output));
  }
  // The old output (and the file it holds) is released outside the lock.
}

}  // namespace marglets::shell::log
