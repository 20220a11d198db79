/*
 * Reads the whole of /proc/meminfo, finds the line for one key and converts its kB figure to
 * bytes. The parsing works on plain text, so it can be run without the real file.
 */
#include "platform/memory.h"

#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "base/text.h"

namespace marglets::platform {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// "<digits> kB" -> bytes.
std::optional<std::uint64_t> parse_kb(std::string_view value) {
  value = text::trim(value);
  std::uint64_t kb = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), kb);
  // Nothing was consumed: the value is empty or does not start with a digit, as with "-5 kB".
  if (end == value.data()) return std::nullopt;
  // A number too long for 64 bits is still a number; the figure only saturates.
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves kb at 0 on overflow but still moves end past the digits, so the unit check
    // below works.
    kb = kMax;
  } else if (ec != std::errc{}) {
    return std::nullopt;
  }
  if (text::trim(value.substr(static_cast<std::size_t>(end - value.data()))) != "kB") return std::nullopt;
  // Compares before multiplying so the product cannot wrap: 16 kB gives 16384.
  return kb > kMax / 1024 ? kMax : kb * 1024;
}

std::optional<std::uint64_t> read_meminfo(std::string_view key) {
  std::ifstream in("/proc/meminfo");
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return parse_meminfo(text.str(), key);
}

}  // namespace

std::optional<std::uint64_t> parse_meminfo(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    std::size_t colon = line.find(':');
    // The whole text before the colon must match, and the first matching line decides even when
    // its value is malformed.
    if (colon == std::string_view::npos || line.substr(0, colon) != key) continue;
    return parse_kb(line.substr(colon + 1));
  }
  return std::nullopt;
}

std::optional<std::uint64_t> total_memory_bytes() {
  return read_meminfo("MemTotal");
}
std::optional<std::uint64_t> available_memory_bytes() {
  return read_meminfo("MemAvailable");
}

}  // namespace marglets::platform
