/*
 * Makes page text fit for one log line and decides, by a byte budget that refills with time,
 * whether the line may be written.
 */
#include "shell/plugins/log/page_log.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace marglets::shell::log {
namespace {

constexpr std::string_view kCutMark = "…";

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string page_line_text(std::string_view message) {
  std::string out;
  out.reserve(std::min(message.size(), kPageLineMaxBytes));
  for (char c : message) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\x{:02x}", byte);
    } else {
      out += c;
    }
    // Stops early on huge messages; the longest escape is four bytes, so `out` passes the limit by
    // at most four.
    if (out.size() > kPageLineMaxBytes) break;
  }
  if (out.size() <= kPageLineMaxBytes) return out;
  // The mark takes three bytes in UTF-8, leaving 4093. If the byte there continues a character,
  // the cut moves back to that character's first byte.
  std::size_t cut = kPageLineMaxBytes - kCutMark.size();
  while (cut > 0 && is_continuation(out[cut])) --cut;
  out.resize(cut);
  out += kCutMark;
  return out;
}

PageLogBudget::PageLogBudget(std::size_t burst, std::size_t per_second)
    : burst_(static_cast<double>(burst)),
      per_second_(static_cast<double>(per_second)),
      tokens_(static_cast<double>(burst)) {}

bool PageLogBudget::admit(std::size_t bytes, Clock::time_point now) {
  // A time no later than `last_` adds nothing and does not move it back, so no interval is
  // credited twice.
  if (started_ && now > last_) {
    const double seconds = std::chrono::duration<double>(now - last_).count();
    tokens_ = std::min(burst_, tokens_ + seconds * per_second_);
  }
  if (!started_ || now > last_) last_ = now;
  started_ = true;
  // With a burst of 1024, four 10-byte lines pass at once, each costing 256. A refused line costs
  // nothing.
  const auto cost = static_cast<double>(std::max(bytes, kMinLineCost));
  if (cost > tokens_) {
    ++dropped_;
    return false;
  }
  tokens_ -= cost;
  return true;
}

std::uint64_t PageLogBudget::take_dropped() {
  return std::exchange(dropped_, 0);
}

}  // namespace marglets::shell::log
