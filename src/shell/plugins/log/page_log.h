#pragma once
// Lines the page sends to the program's log: each one line of bounded length, and a budget over
// time, so a page that logs in a loop can neither forge lines nor push the program's own lines out
// of the one log file.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace marglets::shell::log {

inline constexpr std::size_t kPageLineMaxBytes = 4096;

// The page's text as one log line: control characters (line feeds included) written as escapes,
// and a text longer than kPageLineMaxBytes cut at a character boundary, ending in "…".
std::string page_line_text(std::string_view message);

// A token bucket over bytes: `burst` bytes at once, refilled at `per_second` bytes a second. A line
// costs at least kMinLineCost, so a flood of short lines is bounded too. Not thread safe.
class PageLogBudget {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMinLineCost = 256;

  PageLogBudget(std::size_t burst, std::size_t per_second);

  // Whether a line of `bytes` may be written at `now`; a refused line counts as dropped.
  bool admit(std::size_t bytes, Clock::time_point now);
  // The lines refused since the last call.
  std::uint64_t take_dropped();

 private:
  double burst_;
  double per_second_;
  double tokens_;
  Clock::time_point last_{};
  bool started_ = false;
  std::uint64_t dropped_ = 0;
};

}  // namespace marglets::shell::log
