#pragma once
// Process-wide log: usable from any thread and before the log plugin starts
// (until then lines go to standard output only).
#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace marglets::shell::log {

enum class Level { Error, Warn, Info, Debug, Trace };

// Records above this level are dropped for every target.
inline constexpr Level kMaxLevel = Level::Info;

constexpr bool enabled(Level level) {
  return level <= kMaxLevel;
}

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message\n", time in UTC.
std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                        std::string_view message);

void write(Level level, std::string_view target, std::string_view message);

// Second destination for every line, next to standard output; an empty function
// removes it. Set by the log plugin.
void set_file_output(std::function<void(std::string_view line)> output);

namespace detail {
template <class... A>
void emit(Level level, std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (!enabled(level)) return;  // skips the formatting cost as well
  write(level, target, fmt::format(f, std::forward<A>(a)...));
}
}  // namespace detail

template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  detail::emit<A...>(Level::Error, target, f, std::forward<A>(a)...);
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  detail::emit<A...>(Level::Warn, target, f, std::forward<A>(a)...);
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  detail::emit<A...>(Level::Info, target, f, std::forward<A>(a)...);
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  detail::emit<A...>(Level::Debug, target, f, std::forward<A>(a)...);
}
template <class... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  detail::emit<A...>(Level::Trace, target, f, std::forward<A>(a)...);
}

}  // namespace marglets::shell::log
