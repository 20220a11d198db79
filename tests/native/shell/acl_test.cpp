/*
 * Pins down how URL patterns and grants decide what a caller may reach. Tables of pattern, URL and
 * expected result cover the matcher, and a separate test feeds it very long input. The Grant tests
 * then show that commands and URL scopes count only within the row that lists them, and the last
 * test covers splitting a plugin command name into its two parts.
 */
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
  // The star after "localhost:" covers the port, and the path behind it is left open, so
  // "/v1/models" passes. Host names compare without regard to case, but the whole host must match:
  // "localhost.evil.com" only begins like it. Text that is no URL matches nothing, even under a
  // pattern as wide as a scheme and a star.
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

TEST(UrlPattern, StarsStayInASegmentDoubleStarsCrossThem) {
  struct Case {
    const char* pattern;
    const char* url;
    bool match;
  };
  // A single star may match nothing, as in "/v1/", but stops at the next slash. A pattern without
  // a path accepts any path, which is why "/any/path" passes while a longer host does not.
  const Case cases[] = {
      {"https://example.com/v1/*", "https://example.com/v1/models", true},
      {"https://example.com/v1/*", "https://example.com/v1/", true},
      {"https://example.com/v1/*", "https://example.com/v1/a/b", false},
      {"https://example.com/**/b", "https://example.com/x/y/b", true},
      {"https://example.com/**/b", "https://example.com/x/y/c", false},
      {"https://*.example.com", "https://api.example.com/any/path", true},
      {"https://*.example.com", "https://api.example.com.evil.net/", false},
      {"https://example.com/a*c", "https://example.com/abbbc", true},
      {"https://example.com/a.c", "https://example.com/abc", false},  // a dot is a dot
  };
  for (const auto& c : cases) EXPECT_EQ(url_pattern_matches(c.pattern, c.url), c.match) << c.pattern << " " << c.url;
  // A line break is never matched by a star across segments, nor in the path after a bare authority.
  EXPECT_FALSE(url_pattern_matches("https://**", "https://example.com/a\nb"));
  EXPECT_FALSE(url_pattern_matches("https://example.com", "https://example.com/a\rb"));
}

TEST(UrlPattern, AVeryLongUrlIsCheckedWithoutExhaustingTheStack) {
  // A redirect's Location of this size once overflowed the stack of a recursive matcher.
  const std::string path(1 << 20, 'a');
  // One row with two scopes, so the HTTPS and the localhost pattern both meet a path of 1,048,576
  // characters, and the third URL has to fail against both.
  Grant grant({{"http", {"fetch"}, {"https://**", "http://localhost:*"}}});
  EXPECT_TRUE(grant.url_allowed("http", "fetch", "https://example.com/" + path));
  EXPECT_TRUE(grant.url_allowed("http", "fetch", "http://localhost:8080/" + path));
  EXPECT_FALSE(grant.url_allowed("http", "fetch", "http://example.com/" + path));
  std::string slashes = "https://example.com";
  // Adds 100,000 short segments, so the length now lies in the number of slashes. The single star
  // below has to fail at the second of them.
  for (int i = 0; i < 100000; ++i) slashes += "/a";
  EXPECT_TRUE(url_pattern_matches("https://**", slashes));
  EXPECT_TRUE(url_pattern_matches("https://example.com", slashes));
  EXPECT_FALSE(url_pattern_matches("https://example.com/*", slashes));
}

TEST(Grant, CommandsAndScopesBelongToTheirRow) {
  // Two rows name the same module on purpose: the mail scope of open_url must not carry over to
  // reveal_item_in_dir, whose empty scope list allows no URL at all.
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
  // In turn: no bar, an empty module, an empty command, no prefix, and a prefix with a capital
  // letter.
  for (const char* bad : {"plugin:event", "plugin:|listen", "plugin:event|", "event|listen", "Plugin:event|listen"}) {
    EXPECT_FALSE(split_plugin_command(bad, m, c)) << bad;
  }
}

}  // namespace
}  // namespace marglets::shell
