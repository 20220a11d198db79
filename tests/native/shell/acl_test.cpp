#include "shell/acl.h"

#include <gtest/gtest.h>

namespace marglets::shell {
namespace {

TEST(UrlPattern, Table) {
  struct Case {
    const char* pattern;
    const char* url;
    bool match;
  };
  const Case cases[] = {
      {"https://**", "https://api.example.com/v1/chat/completions?x=1", true},
      {"https://**", "http://api.example.com/", false},
      {"http://localhost:*", "http://localhost:8080/v1/models", true},
      {"http://localhost:*", "http://LOCALHOST:8080", true},
      {"http://localhost:*", "http://localhost.evil.com:80/", false},
      {"http://localhost:*", "http://localhost:80@evil.com/", false},  // user-info does not change the host
      {"http://127.0.0.1:*", "http://127.0.0.1:39281/health", true},
      {"http://127.0.0.1:*", "http://127.0.0.2:39281/health", false},
      {"http://127.0.0.1:*", "http://example.com/", false},
      {"mailto:*", "mailto:support@example.com?subject=Hi", true},
      {"mailto:*", "https://example.com", false},
      {"x-apple.systempreferences:*", "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone",
       true},
      {"x-apple.systempreferences:*", "not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_pattern_matches(c.pattern, c.url), c.match) << c.pattern << " " << c.url;
}

TEST(Grant, CommandsAndScopesBelongToTheirRow) {
  Grant grant({{"opener", {"open_url"}, {"mailto:*"}}, {"opener", {"reveal_item_in_dir"}, {}}, {"sql", {"load"}, {}}});
  EXPECT_TRUE(grant.allows("sql", "load"));
  EXPECT_FALSE(grant.allows("sql", "drop"));
  EXPECT_FALSE(grant.allows("SQL", "load"));
  EXPECT_TRUE(grant.url_allowed("opener", "open_url", "mailto:a@b.c"));
  EXPECT_FALSE(grant.url_allowed("opener", "open_url", "https://example.com"));
  EXPECT_FALSE(grant.url_allowed("opener", "reveal_item_in_dir", "mailto:a@b.c"));
}

TEST(Grant, SplitsOnlyWellFormedPluginNames) {
  std::string_view m, c;
  EXPECT_TRUE(split_plugin_command("plugin:event|listen", m, c));
  EXPECT_EQ(m, "event");
  EXPECT_EQ(c, "listen");
  for (const char* bad : {"plugin:event", "plugin:|listen", "plugin:event|", "event|listen", "Plugin:event|listen"}) {
    EXPECT_FALSE(split_plugin_command(bad, m, c)) << bad;
  }
}

}  // namespace
}  // namespace marglets::shell
