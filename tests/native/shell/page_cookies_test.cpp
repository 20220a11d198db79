/*
 * Drives a cookie jar that takes JSON messages, keeps valid cookies with a future expiry in a JSON
 * file and renders them into a script for the page. Time is passed in as seconds, so the tests
 * choose the clock instead of waiting. The usual path is load, which sets the file and the
 * starting set, then apply, whose result tells whether anything changed. A second jar loading the
 * same file plays the next run.
 */
#include "shell/page_cookies.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <string>

#include "support/temp_dir.h"

namespace marglets::shell {
namespace {

constexpr std::int64_t kNow = 1'800'000'000;

std::string slurp(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PageCookies, KeepsCookiesWithAnExpiryAcrossRuns) {
  testing::TempDir dir;
  const auto file = dir.path() / "webview" / "cookies.json";  // folder made on the first write
  PageCookies first;
  first.load(file, kNow);
  EXPECT_TRUE(first.stored().empty());
  // The expiry is kNow + 604800, seven days ahead. True means the stored set changed, which is why
  // the identical message after it gives false.
  EXPECT_TRUE(first.apply(R"({"name":"sidebar_state","value":"true","expires":1800604800})", kNow));
  EXPECT_FALSE(first.apply(R"({"name":"sidebar_state","value":"true","expires":1800604800})", kNow))
      << "an unchanged cookie writes nothing";

  PageCookies second;
  second.load(file, kNow + 10);
  ASSERT_EQ(second.stored().count("sidebar_state"), 1U);
  EXPECT_EQ(second.stored().at("sidebar_state").value, "true");
  EXPECT_NE(second.init_script().find(R"("sidebar_state":{"value":"true","expires":1800604800})"), std::string::npos);

  // An expiry equal to the current time already counts as past; a cookie has to expire later than
  // now to be loaded.
  PageCookies later;
  later.load(file, 1800604800);  // the moment it expires
  EXPECT_TRUE(later.stored().empty());
}

TEST(PageCookies, AnExpiryBeyondWhatIsStoredIsKeptAsTheLatestAndSurvivesARestart) {
  testing::TempDir dir;
  const auto file = dir.path() / "cookies.json";
  PageCookies jar;
  jar.load(file, kNow);
  constexpr auto kLatest = std::numeric_limits<std::int64_t>::max();
  // The int64 maximum is 2^63 - 1; the last number is one above it, the other two far above.
  // Converting such a number directly would overflow, so it is clamped. The names c0, c1 and c2
  // come from the jar's size, so none replaces another and three survive the reload.
  for (const char* expires : {"1e23", "18446744073709551615", "9223372036854775808.0"}) {
    const std::string name = std::string("c") + std::to_string(jar.stored().size());
    ASSERT_TRUE(jar.apply(R"({"name":")" + name + R"(","value":"x","expires":)" + expires + "}", kNow)) << expires;
    EXPECT_EQ(jar.stored().at(name).expires, kLatest) << expires;
  }
  PageCookies next;
  next.load(file, kNow + 10);
  EXPECT_EQ(next.stored().size(), 3U);
}

TEST(PageCookies, SessionAndPastCookiesRemoveTheStoredOne) {
  testing::TempDir dir;
  const auto file = dir.path() / "cookies.json";
  PageCookies jar;
  jar.load(file, kNow);
  ASSERT_TRUE(jar.apply(R"({"name":"a","value":"1","expires":1900000000})", kNow));
  ASSERT_TRUE(jar.apply(R"({"name":"b","value":"2","expires":1900000000})", kNow));
  // A null expiry marks a session cookie and 0 a time long past. Both delete by name, and the
  // deletion counts as a change that reaches the file.
  EXPECT_TRUE(jar.apply(R"({"name":"a","value":"1","expires":null})", kNow));
  EXPECT_TRUE(jar.apply(R"({"name":"b","value":"","expires":0})", kNow));
  EXPECT_TRUE(jar.stored().empty());
  EXPECT_EQ(slurp(file), "{}");
}

TEST(PageCookies, IgnoresWhatNoPageWouldWrite) {
  testing::TempDir dir;
  PageCookies jar;
  jar.load(dir.path() / "cookies.json", kNow);
  // Leaving `expires` out is refused, unlike an explicit null, which removes a cookie. None of
  // these may store anything, or the loop that fills the jar below would hit kMaxCookies early.
  for (const char* message : {
           "not json",
           "[]",
           R"({"name":"","value":"x","expires":1900000000})",
           R"({"name":"a b","value":"x","expires":1900000000})",
           R"({"name":"a;b","value":"x","expires":1900000000})",
           R"({"name":"a=b","value":"x","expires":1900000000})",
           R"({"name":"a","value":"x;y","expires":1900000000})",
           R"({"name":"a","value":"line\nbreak","expires":1900000000})",
           R"({"name":"a","value":7,"expires":1900000000})",
           R"({"name":"a","value":"x","expires":"soon"})",
           R"({"name":"a","value":"x"})",
       }) {
    EXPECT_FALSE(jar.apply(message, kNow)) << message;
  }
  EXPECT_FALSE(jar.apply(
      R"({"name":"a","value":")" + std::string(PageCookies::kMaxValueBytes + 1, 'v') + R"(","expires":1900000000})",
      kNow));
  for (std::size_t i = 0; i < PageCookies::kMaxCookies; ++i) {
    ASSERT_TRUE(jar.apply(R"({"name":"c)" + std::to_string(i) + R"(","value":"x","expires":1900000000})", kNow));
  }
  // A full jar refuses a new name instead of dropping an older cookie for it.
  EXPECT_FALSE(jar.apply(R"({"name":"one-too-many","value":"x","expires":1900000000})", kNow));
  EXPECT_EQ(jar.stored().size(), PageCookies::kMaxCookies);
}

TEST(PageCookies, ADamagedFileCountsAsNoneAndBadEntriesAreSkipped) {
  testing::TempDir dir;
  const auto file = dir.path() / "cookies.json";
  std::ofstream(file) << "{not json";
  PageCookies jar;
  jar.load(file, kNow);
  EXPECT_TRUE(jar.stored().empty());

  std::ofstream(file, std::ios::trunc)
      << R"({"ok":{"value":"1","expires":1900000000},"bad name":{"value":"1","expires":1900000000},)"
      << R"("noexp":{"value":"1"},"old":{"value":"1","expires":1},"sep":{"value":"\u2028","expires":1900000000}})";
  // `ok` and `sep` remain. The others have a space in the name, no expiry, or an expiry of 1, long
  // before kNow.
  jar.load(file, kNow);
  EXPECT_EQ(jar.stored().size(), 2U);
  EXPECT_EQ(jar.stored().count("ok"), 1U);
  // A line separator inside a value stays escaped in the page script.
  EXPECT_EQ(jar.init_script().find("\u2028"), std::string::npos);
  EXPECT_NE(jar.init_script().find("\\u2028"), std::string::npos);
}

}  // namespace
}  // namespace marglets::shell
