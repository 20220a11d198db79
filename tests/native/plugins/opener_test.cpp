// Opening addresses within the page's URL scope, and showing files in the file manager.
#include <gtest/gtest.h>

#include "plugins_fixture.h"

namespace marglets::shell {
namespace {

using marglets::testing::lines_of;
using marglets::testing::make_plugin_app;
using marglets::testing::ScopedEnv;
using marglets::testing::TempDir;
using marglets::testing::write_all;

#ifdef MARGLETS_TEST_HOOKS

// Checks how addresses leave the app and how files are shown in the file manager. The page's
// open_url call is held to the grant from the configuration, while open_clicked_link takes a
// user's click past it. Environment variables name temporary files that record what was opened or
// revealed, so the tests compare the answers as well as the recorded lines. Without the test hooks
// a single skipped test takes their place.
TEST(Opener, OpensOnlyWhatThePageGrantAdmitsAndNeverTheForeignSettingsPage) {
  TempDir dir;
  const auto opened = dir.path() / "opened";
  ScopedEnv log("MARGLETS_TEST_OPEN_LOG", opened.c_str());
  auto app = make_plugin_app();
  struct Case {
    const char* url;
    bool ok;
  };
  // Schemes match in any letter case, as the second and fourth rows show. A bare mail address has
  // no scheme and is refused.
  const Case cases[] = {
      {"mailto:support@marglets.app?subject=Feedback", true},
      {"MAILTO:support@marglets.app", true},
      {"x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone", true},
      {"X-Apple.SystemPreferences:com.apple.preference.security", true},
      {"https://marglets.app/help", false},
      {"http://localhost:1421/", false},
      {"tel:+15550100", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"support@marglets.app", false},
  };
  for (const auto& c : cases) {
    auto [ok, value] = app->invoke("plugin:opener|open_url", {{"url", c.url}});
    EXPECT_EQ(ok, c.ok) << c.url << ": " << value;
    // Success answers null; a refusal repeats the address as the page wrote it, such as "Not
    // allowed to open url tel:+15550100".
    EXPECT_EQ(value, c.ok ? Json(nullptr) : Json(fmt::format("Not allowed to open url {}", c.url))) << c.url;
  }
  // Only the mail addresses were handed on; the settings addresses are answered without opening anything.
  EXPECT_EQ(lines_of(opened),
            (std::vector<std::string>{"mailto:support@marglets.app?subject=Feedback", "MAILTO:support@marglets.app"}));

  // An address under any key but url counts as missing, and the error names the key that was
  // expected.
  EXPECT_EQ(app->invoke("plugin:opener|open_url", {{"link", "mailto:a@b.c"}}).second,
            "invalid args `url` for command `plugin:opener|open_url`: command plugin:opener|open_url missing required "
            "key url");
}

TEST(Opener, AClickedWebOrMailLinkGoesToTheDesktopPastThePageGrant) {
  struct Case {
    const char* uri;
    bool outward;
  };
  // The web and mail schemes go outward in any letter case. The settings scheme does not, although
  // open_url accepts it from the page, and an empty address is not outward either.
  const Case cases[] = {
      {"https://marglets.app/help", true},
      {"http://example.com/a?b=1", true},
      {"HTTPS://EXAMPLE.COM/", true},
      {"mailto:support@marglets.app?subject=Hi", true},
      {"tel:+15550100", false},
      {"marglets://localhost/settings", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<p>x</p>", false},
      {"x-apple.systempreferences:com.apple.preference.security", false},
      {"support@marglets.app", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_outward_link(c.uri), c.outward) << c.uri;

  TempDir dir;
  const auto opened = dir.path() / "opened";
  const auto refuse = dir.path() / "refuse";
  ScopedEnv log("MARGLETS_TEST_OPEN_LOG", opened.c_str());
  ScopedEnv fail("MARGLETS_TEST_OPEN_FAIL", refuse.c_str());
  write_all(refuse, "no-mail-program");
  // The page's own call may not open a web page; the user's click on one may. A handler that refuses
  // is only logged.
  auto app = make_plugin_app();
  EXPECT_FALSE(app->invoke("plugin:opener|open_url", {{"url", "https://marglets.app/help"}}).first);
  open_clicked_link("https://marglets.app/help");
  // The refused link sits between two that work, so the test also shows that a failure does not
  // stop the next click.
  open_clicked_link("mailto:no-mail-program@example.com");
  open_clicked_link("mailto:support@marglets.app");
  // Two lines for four attempts: neither the page's refused call nor the refused mail link left
  // one.
  EXPECT_EQ(lines_of(opened), (std::vector<std::string>{"https://marglets.app/help", "mailto:support@marglets.app"}));
}

TEST(Opener, RevealsTheGivenPathOrTheFirstOfSeveral) {
  TempDir dir;
  const auto revealed = dir.path() / "revealed";
  ScopedEnv log("MARGLETS_TEST_REVEAL_LOG", revealed.c_str());
  const auto note = dir.path() / "note.md";
  const auto audio = dir.path() / "audio.wav";
  // Both files have to exist: a missing path is refused, and canonical below throws on one.
  write_all(note, "x");
  write_all(audio, "x");
  auto app = make_plugin_app();

  EXPECT_EQ(app->invoke("plugin:opener|reveal_item_in_dir", {{"path", note.string()}}),
            (std::pair<bool, Json>{true, nullptr}));
  // Audio comes first in the list, so it alone is recorded; the note is passed over.
  EXPECT_EQ(app->invoke("plugin:opener|reveal_item_in_dir", {{"paths", {audio.string(), note.string()}}}),
            (std::pair<bool, Json>{true, nullptr}));
  // The recorded paths are canonical. The temporary directory may be reached through a symbolic
  // link, so the expected paths are resolved the same way.
  const auto canonical = [](const std::filesystem::path& p) { return std::filesystem::canonical(p).string(); };
  EXPECT_EQ(lines_of(revealed), (std::vector<std::string>{canonical(note), canonical(audio)}));

  struct Case {
    Json args;
    std::string error;
  };
  // The first row is well formed but names no file, so the system's own error comes back. The
  // others fail on their arguments: with neither key the error names path, with an empty list it
  // names paths.
  const Case failures[] = {
      {{{"path", (dir.path() / "gone.md").string()}}, "No such file or directory (os error 2)"},
      {Json::object(),
       "invalid args `path` for command `plugin:opener|reveal_item_in_dir`: command plugin:opener|reveal_item_in_dir "
       "missing required key path"},
      {{{"paths", Json::array()}},
       "invalid args `paths` for command `plugin:opener|reveal_item_in_dir`: expected a non-empty sequence of paths"},
      {{{"path", 7}},
       "invalid args `path` for command `plugin:opener|reveal_item_in_dir`: invalid type: integer `7`, expected a "
       "string"},
  };
  for (const auto& c : failures) {
    EXPECT_EQ(app->invoke("plugin:opener|reveal_item_in_dir", c.args), (std::pair<bool, Json>{false, c.error}))
        << c.args;
  }
  // Still the two lines from above, so no failed request revealed anything.
  EXPECT_EQ(lines_of(revealed).size(), 2U);
}

#else

TEST(Opener, NeedsTestHooks) {
  GTEST_SKIP() << "built without MARGLETS_TEST_HOOKS";
}

#endif

}  // namespace
}  // namespace marglets::shell
