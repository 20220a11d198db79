#include "shell/acl.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <regex>

#include "base/text.h"

namespace marglets::shell {
namespace {

// "scheme://host[:port]/rest" with user-info dropped and scheme and host lower-cased; other URLs
// ("mailto:…") keep their text with the scheme lower-cased. nullopt for text that is no URL.
std::optional<std::string> canonical_url(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme = text::ascii_lower(url.substr(0, colon));
  for (char c : scheme) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return std::nullopt;
  }
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return scheme + ":" + std::string(rest);
  rest.remove_prefix(2);
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return std::nullopt;
  return scheme + "://" + text::ascii_lower(authority) + std::string(tail);
}

std::string pattern_regex(std::string_view pattern, bool any_path) {
  std::string re;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '*') {
      if (i + 1 < pattern.size() && pattern[i + 1] == '*') {
        re += ".*";
        ++i;
      } else {
        re += "[^/]*";
      }
    } else if (std::isalnum(static_cast<unsigned char>(c))) {
      re += c;
    } else {
      re += '\\';
      re += c;
    }
  }
  if (any_path) re += "(?:[/?#].*)?";
  return re;
}

}  // namespace

bool url_pattern_matches(std::string_view pattern, std::string_view url) {
  auto canon = canonical_url(url);
  if (!canon) return false;
  const auto colon = pattern.find(':');
  std::string pat = colon == std::string_view::npos
                        ? std::string(pattern)
                        : text::ascii_lower(pattern.substr(0, colon)) + std::string(pattern.substr(colon));
  bool any_path = false;
  if (auto sep = pat.find("://"); sep != std::string::npos) {
    any_path = pat.find_first_of("/?#", sep + 3) == std::string::npos;
  }
  try {
    return std::regex_match(*canon, std::regex(pattern_regex(pat, any_path)));
  } catch (const std::regex_error&) {
    return false;
  }
}

bool Grant::allows(std::string_view module, std::string_view command) const {
  return std::ranges::any_of(rows_, [&](const GrantRow& row) {
    return row.module == module && std::ranges::find(row.commands, command) != row.commands.end();
  });
}

bool Grant::url_allowed(std::string_view module, std::string_view command, std::string_view url) const {
  return std::ranges::any_of(rows_, [&](const GrantRow& row) {
    if (row.module != module || std::ranges::find(row.commands, command) == row.commands.end()) return false;
    return std::ranges::any_of(row.url_scope, [&](const std::string& p) { return url_pattern_matches(p, url); });
  });
}

bool split_plugin_command(std::string_view name, std::string_view& module, std::string_view& command) {
  if (!name.starts_with("plugin:")) return false;
  auto rest = name.substr(7);
  auto bar = rest.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return false;
  module = rest.substr(0, bar);
  command = rest.substr(bar + 1);
  return true;
}

}  // namespace marglets::shell
