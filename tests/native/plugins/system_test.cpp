// What the os, app and process plugins answer.
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>

#include "plugins_fixture.h"

namespace marglets::shell {
namespace {

using marglets::testing::make_plugin_app;
using marglets::testing::ScopedEnv;

// Asks the os, app and process plugins for their answers and compares them with values obtained
// independently: system calls, the fixture's configuration, or locale variables set for one case
// at a time. Commands that the page's grant lacks are passed to make_plugin_app as extra rows and
// take the same route. The process commands run inside the test program, which carries on, so
// their effect is read from the app's handle.
TEST(Os, DescribesThisSystem) {
  auto app = make_plugin_app({{"os", {"family", "os_type", "locale"}, {}}});
  utsname u{};
  ASSERT_EQ(::uname(&u), 0);
  // The buffer starts zeroed and its last byte is withheld from the call, so the name is
  // terminated even if it was cut.
  char host[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
#if defined(__x86_64__)
  const Json arch = "x86_64";
#elif defined(__aarch64__)
  const Json arch = "aarch64";
#else
  const Json arch = std::string(u.machine);
#endif
  const std::pair<const char*, Json> expected[] = {
      {"platform", "linux"}, {"os_type", "linux"},   {"family", "unix"},
      {"arch", arch},        {"version", u.release}, {"hostname", host},
  };
  for (const auto& [command, answer] : expected) {
    EXPECT_EQ(app->invoke(fmt::format("plugin:os|{}", command), Json::object()), (std::pair<bool, Json>{true, answer}))
        << command;
  }
}

TEST(Os, LocaleIsTheMessagesLocaleAsALanguageTag) {
  auto app = make_plugin_app({{"os", {"locale"}, {}}});
  struct Case {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    Json tag;
  };
  // LC_ALL goes before LC_MESSAGES, and that before LANG. The encoding and modifier are dropped
  // and the underscore becomes a hyphen: sr_RS.UTF-8@latin gives sr-RS. C in LC_ALL answers null
  // and does not fall through to LANG.
  const Case cases[] = {
      {nullptr, nullptr, "en_US.UTF-8", "en-US"},
      {nullptr, nullptr, "de_DE@euro", "de-DE"},
      {nullptr, nullptr, "sr_RS.UTF-8@latin", "sr-RS"},
      {nullptr, nullptr, "fr", "fr"},
      {nullptr, nullptr, "C.UTF-8", nullptr},
      {nullptr, nullptr, "POSIX", nullptr},
      {nullptr, nullptr, nullptr, nullptr},
      {nullptr, "es_ES.UTF-8", "en_US.UTF-8", "es-ES"},
      {"pt_BR.UTF-8", "es_ES.UTF-8", "en_US.UTF-8", "pt-BR"},
      {"", "", "en_GB.UTF-8", "en-GB"},  // empty variables are unset ones
      {"C", nullptr, "en_US.UTF-8", nullptr},
  };
  for (const auto& c : cases) {
    // Setting all three keeps the developer's own locale out. One app serves every case, so the
    // plugin has to read the variables at each call.
    ScopedEnv all("LC_ALL", c.lc_all), messages("LC_MESSAGES", c.lc_messages), lang("LANG", c.lang);
    EXPECT_EQ(app->invoke("plugin:os|locale", Json::object()), (std::pair<bool, Json>{true, c.tag}))
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_messages ? c.lc_messages : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

TEST(AppInfo, ReportsTheConfiguredIdentityAndTheShellVersion) {
  auto app = make_plugin_app();
  const std::pair<const char*, Json> expected[] = {
      {"version", "9.8.7"},           {"name", "Marglets Test"},    {"identifier", "org.example.marglets-test"},
      {"framework_version", "1.0.0"}, {"bundle_type", nullptr},     {"supports_multiple_windows", false},
      {"register_listener", nullptr}, {"remove_listener", nullptr},
  };
  for (const auto& [command, answer] : expected) {
    EXPECT_EQ(app->invoke(fmt::format("plugin:app|{}", command), Json::object()), (std::pair<bool, Json>{true, answer}))
        << command;
  }
}

TEST(Process, RestartAnswersAndAsksTheShellToStartAgain) {
  auto app = make_plugin_app();
  // Checked beforehand, so that the true below can only come from the command.
  EXPECT_FALSE(app->handle().restart_requested());
  EXPECT_EQ(app->invoke("plugin:process|restart", Json::object()), (std::pair<bool, Json>{true, nullptr}));
  EXPECT_TRUE(app->handle().restart_requested());
}

TEST(Process, ExitTakesAnOptionalWholeCodeAndIsNoRestart) {
  auto app = make_plugin_app({{"process", {"exit"}, {}}});
  // Digits in a string are refused; the code must be a JSON integer, or be left out.
  EXPECT_EQ(
      app->invoke("plugin:process|exit", {{"code", "1"}}),
      (std::pair<bool, Json>{false, "invalid args `code` for command `plugin:process|exit`: expected an integer"}));
  EXPECT_EQ(app->invoke("plugin:process|exit", {{"code", 3}}), (std::pair<bool, Json>{true, nullptr}));
  EXPECT_EQ(app->invoke("plugin:process|exit", Json::object()), (std::pair<bool, Json>{true, nullptr}));
  // The restart flag tells the two commands apart: after the exits it is still false.
  EXPECT_FALSE(app->handle().restart_requested());
}

}  // namespace
}  // namespace marglets::shell
