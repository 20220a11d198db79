#pragma once
// The capability grant: which "plugin:<module>|<command>" names the page may call, and URL scopes.
#include <string>
#include <string_view>
#include <vector>

#include "shell/config.h"

namespace marglets::shell {

class Grant {
 public:
  explicit Grant(std::vector<GrantRow> rows) : rows_(std::move(rows)) {}
  bool allows(std::string_view module, std::string_view command) const;
  // True when some row granting the command has a scope pattern that admits `url`.
  bool url_allowed(std::string_view module, std::string_view command, std::string_view url) const;

 private:
  std::vector<GrantRow> rows_;
};

// URL pattern matching: `*` matches within one path segment, `**` across segments; a pattern with an
// authority and no path admits any path. The URL is parsed first, so user-info tricks cannot change
// which host is compared.
bool url_pattern_matches(std::string_view pattern, std::string_view url);

// Splits "plugin:<module>|<command>"; false for any other shape.
bool split_plugin_command(std::string_view name, std::string_view& module, std::string_view& command);

}  // namespace marglets::shell
