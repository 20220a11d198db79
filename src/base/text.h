#pragma once
// Small text helpers shared by every layer: trimming and UTF-8 checks.
#include <string>
#include <string_view>
#include <utility>

namespace marglets::text {

inline bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Without white space (space, tab, line breaks, form feed, vertical tab) at both ends.
inline std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Length of the UTF-8 sequence at the start of `s` (not empty) and whether it is valid. An invalid one
// covers its longest valid prefix (at least one byte), so each broken sequence becomes one replacement
// character in utf8_lossy.
inline std::pair<std::size_t, bool> utf8_step(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = byte(0);
  if (c < 0x80) return {1, true};
  std::size_t n;
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {1, false};
  }
  for (std::size_t i = 1; i < n; ++i) {
    if (i >= s.size()) return {i, false};
    const unsigned b = byte(i);
    const unsigned min = i == 1 ? lo : 0x80;
    const unsigned max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return {i, false};
  }
  return {n, true};
}

inline bool is_valid_utf8(std::string_view s) {
  while (!s.empty()) {
    const auto [n, valid] = utf8_step(s);
    if (!valid) return false;
    s.remove_prefix(n);
  }
  return true;
}

// The text with every broken UTF-8 sequence replaced by U+FFFD.
inline std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto [n, valid] = utf8_step(bytes);
    if (valid)
      out.append(bytes.substr(0, n));
    else
      out += "\xEF\xBF\xBD";
    bytes.remove_prefix(n);
  }
  return out;
}

}  // namespace marglets::text
