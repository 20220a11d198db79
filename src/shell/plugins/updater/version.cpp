/*
 * Parses semantic versions and ranks them. Parsing cuts the text from the outside in, first the
 * build metadata, then the pre-release, then the three numbers, and gives up at the first part
 * that breaks the rules. Comparison relies on what parsing has enforced: numeric identifiers carry
 * no leading zeros, so they can be ranked as strings without being converted.
 */
#include "shell/plugins/updater/version.h"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace marglets::shell::updater {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// A numeric part: digits without a leading zero (a lone "0" is fine).
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  // A number beyond 64 bits, such as 18446744073709551616, is reported as out of range and makes
  // the version invalid.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Empty parts are kept: "a..b" gives "a", "" and "b", and an empty text gives one empty part. The
// callers depend on this to refuse stray dots.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  // Goes first because build metadata may itself contain a dash: in "1.0.0+a-b" there is no
  // pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto part : split(text.substr(plus + 1), '.')) {
      if (!is_identifier(part)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  std::string_view pre;
  // The first dash ends the numbers and later ones belong to the identifiers: "1.28.0-rc-1.2" has
  // the pre-release "rc-1.2".
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    // Without this, "1.0.0-" would pass as a plain release, as an empty `pre` skips the checks
    // below.
    if (pre.empty()) return std::nullopt;
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  Version v;
  const auto major = parse_number(core[0]), minor = parse_number(core[1]), patch = parse_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (!pre.empty()) {
    for (auto part : split(pre, '.')) {
      // "rc.01" is refused for its leading zero, while "rc.0a" passes because it is not purely
      // digits.
      if (!is_identifier(part) || (is_digits(part) && !parse_number(part))) return std::nullopt;
      v.pre_release.emplace_back(part);
    }
  }
  return v;
}

int compare_versions(const Version& a, const Version& b) {
  if (const auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) {
    return c < 0 ? -1 : 1;
  }
  // With equal numbers, the side without a pre-release ranks higher: 1.28.0 is above 1.28.0-rc.1.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    return a.pre_release.empty() == b.pre_release.empty() ? 0 : (a.pre_release.empty() ? 1 : -1);
  }
  const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& x = a.pre_release[i];
    const auto& y = b.pre_release[i];
    // The first differing identifier decides. For rc.2 against rc.10, "rc" is skipped, then "2" is
    // shorter than "10" and gives -1, where a plain string comparison would say the opposite.
    if (x == y) continue;
    const bool xn = is_digits(x), yn = is_digits(y);
    if (xn && yn) {
      // Equal-length digit strings without leading zeros compare as numbers do.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      return x < y ? -1 : 1;
    }
    if (xn != yn) return xn ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    return x < y ? -1 : 1;
  }
  // All shared identifiers are equal, so the longer list wins: alpha ranks below alpha.1.
  if (a.pre_release.size() == b.pre_release.size()) return 0;
  return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

}  // namespace marglets::shell::updater
