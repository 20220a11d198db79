#include "shell/acl.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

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

// One step of a URL pattern: a literal byte, `*` (any run without "/") or `**` (any run without a line
// break).
struct Step {
  enum class Kind { Byte, Segment, Any } kind;
  char byte = 0;
};

std::vector<Step> pattern_steps(std::string_view pattern) {
  std::vector<Step> steps;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '*') {
      steps.push_back({Step::Kind::Byte, pattern[i]});
    } else if (i + 1 < pattern.size() && pattern[i + 1] == '*') {
      steps.push_back({Step::Kind::Any});
      ++i;
    } else {
      steps.push_back({Step::Kind::Segment});
    }
  }
  return steps;
}

// Whether the whole of `url` matches; with `any_path`, a match of a leading part followed by "/", "?" or
// "#" and no line break is enough. A set of pattern positions is carried across the URL once, so time and stack stay
// bounded for URLs of any length (a backtracking regex recurses once per character).
bool steps_match(const std::vector<Step>& steps, std::string_view url, bool any_path) {
  const auto line_break = [](char c) { return c == '\n' || c == '\r'; };
  const std::size_t last_break = url.find_last_of("\n\r");
  const std::size_t m = steps.size();
  std::vector<char> active(m + 1, 0), next(m + 1, 0);
  // A star may match nothing: being before it is being after it as well.
  const auto close = [&](std::vector<char>& set) {
    for (std::size_t k = 0; k < m; ++k) {
      if (set[k] && steps[k].kind != Step::Kind::Byte) set[k + 1] = 1;
    }
  };
  active[0] = 1;
  close(active);
  for (std::size_t i = 0;; ++i) {
    if (active[m]) {
      if (i == url.size()) return true;
      if (any_path && std::string_view("/?#").find(url[i]) != std::string_view::npos &&
          (last_break == std::string_view::npos || last_break < i)) {
        return true;
      }
    }
    if (i == url.size()) return false;
    std::ranges::fill(next, 0);
    bool any = false;
    for (std::size_t k = 0; k < m; ++k) {
      if (!active[k]) continue;
      const Step& s = steps[k];
      if (s.kind == Step::Kind::Byte) {
        if (url[i] == s.byte) next[k + 1] = 1, any = true;
      } else if (s.kind == Step::Kind::Any ? !line_break(url[i]) : url[i] != '/') {
        next[k] = 1, any = true;
      }
    }
    if (!any) return false;
    close(next);
    active.swap(next);
  }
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
  return steps_match(pattern_steps(pat), *canon, any_path);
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
