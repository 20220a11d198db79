#pragma once
// Small text helpers shared by every layer: ASCII case, trimming and UTF-8 checks. Nothing here depends on
// the C locale.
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

// Without spaces and tabs at both ends (the optional white space around an HTTP header value).
inline std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

inline char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
inline char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The text with A-Z lower-cased; other bytes as they are.
inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Equal when compared without regard to ASCII case.
inline bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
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
