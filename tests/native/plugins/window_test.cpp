// The window and clipboard plugins. Without a window they answer "window not found"; the OnDisplay*
// tests need a display (ctest also runs them on a virtual one) and skip without one.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <thread>

#include "display.h"
#include "plugins_fixture.h"

namespace marglets::shell {
namespace {

using marglets::testing::invoke_with_gtk;
using marglets::testing::make_plugin_app;
using marglets::testing::run_pending_gtk_events;

// Exercises the window and clipboard plugins with and without a real GTK window. The app finds
// windows through a lookup from label to GtkWindow; the first test supplies none, while the
// OnDisplayWindow fixture supplies one that knows main. Display tests invoke through a helper that
// keeps GTK's main loop turning until the answer is there. Several change GTK's state directly and
// ask the plugin again, and the settings they touch are shared, so they must be put back.
const char* const kWindowCommands[] = {
    "theme",          "set_theme",    "title",
    "is_maximized",   "is_minimized", "is_fullscreen",
    "is_focused",     "is_visible",   "is_decorated",
    "is_resizable",   "is_closable",  "is_minimizable",
    "is_maximizable", "is_enabled",   "is_always_on_top",
    "inner_size",     "outer_size",   "inner_position",
    "outer_position", "scale_factor", "internal_toggle_maximize",
};

TEST(Window, WithoutAWindowEveryCommandSaysSo) {
  auto app = make_plugin_app();
  for (const char* command : kWindowCommands) {
    EXPECT_EQ(app->invoke(fmt::format("plugin:window|{}", command), Json::object()),
              (std::pair<bool, Json>{false, "window not found"}))
        << command;
  }
  // Kept out of the list above because it is no error here: with no window the answer is an empty
  // array.
  EXPECT_EQ(app->invoke("plugin:window|get_all_windows", Json::object()), (std::pair<bool, Json>{true, Json::array()}));
}

class OnDisplayWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Returns from SetUp on a skip, leaving window_ null and app_ empty. The test body is then not
    // run, but TearDown still is.
    REQUIRE_DISPLAY();
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, "Notes");
    gtk_window_set_default_size(window_, 420, 300);
    gtk_widget_show(GTK_WIDGET(window_));
    // Mapping completes through GTK events, so they are run while waiting. The sleeps add up to
    // 200 x 5 ms, about one second; after that SetUp goes on even if the window is unmapped.
    for (int i = 0; i < 200 && !gtk_widget_get_mapped(GTK_WIDGET(window_)); ++i) {
      run_pending_gtk_events();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The lookup captures the fixture and reads window_ when called. Labels other than main find
    // nothing.
    app_ = make_plugin_app(
        {}, [this](const AppHandle&, std::string_view label) { return label == "main" ? window_ : nullptr; });
  }
  void TearDown() override {
    // The app goes first, since its lookup would otherwise hand out a destroyed window. The null
    // check covers a skipped SetUp.
    app_.reset();
    if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
    run_pending_gtk_events();
  }
  std::pair<bool, Json> invoke(const std::string& command, Json args = Json::object()) {
    return invoke_with_gtk(*app_, "plugin:window|" + command, std::move(args));
  }

  GtkWindow* window_ = nullptr;
  std::unique_ptr<HeadlessApp> app_;
};

TEST_F(OnDisplayWindow, ReadsTheWindowItIsAskedAbout) {
  // Sizes are answered in device pixels while GTK's are logical: at scale 2 the 420 x 300 window
  // reads 840 x 600.
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  const std::pair<const char*, Json> expected[] = {
      {"title", "Notes"},
      {"is_visible", true},
      {"is_resizable", true},
      {"is_decorated", true},
      {"is_closable", true},
      {"is_minimized", false},
      {"is_fullscreen", false},
      {"is_always_on_top", false},
      {"is_enabled", true},
      {"scale_factor", scale},
      {"inner_size", {{"width", 420 * scale}, {"height", 300 * scale}}},
      {"get_all_windows", {"main"}},
  };
  for (const auto& [command, answer] : expected) {
    EXPECT_EQ(invoke(command), (std::pair<bool, Json>{true, answer})) << command;
  }
  // These depend on the window manager, so only the shape is checked: an object with two fields.
  for (const char* command : {"outer_size", "inner_position", "outer_position"}) {
    auto [ok, value] = invoke(command);
    EXPECT_TRUE(ok && value.is_object() && value.size() == 2U) << command << ": " << value;
  }

  // Changed behind the plugin's back, so the answers below must come from the window itself and
  // not from remembered values.
  gtk_window_set_resizable(window_, FALSE);
  gtk_window_set_decorated(window_, FALSE);
  gtk_window_set_deletable(window_, FALSE);
  EXPECT_EQ(invoke("is_resizable").second, false);
  EXPECT_EQ(invoke("is_decorated").second, false);
  EXPECT_EQ(invoke("is_closable").second, false);

  // An unknown label is an error for a command about one window, but an empty list for
  // get_all_windows.
  EXPECT_EQ(invoke("title", {{"label", "settings"}}), (std::pair<bool, Json>{false, "window not found"}));
  EXPECT_EQ(invoke("get_all_windows", {{"label", "settings"}}), (std::pair<bool, Json>{true, Json::array()}));
}

TEST_F(OnDisplayWindow, SetThemeOverridesTheDesktopAndNullRestoresItsChoice) {
  GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(window_));
  gboolean saved_dark = FALSE;
  gchar* saved_name = nullptr;
  // These settings outlive the test, so both values are saved here and put back at the end. The
  // name is a copy that this test must free.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &saved_dark, "gtk-theme-name", &saved_name, nullptr);
  // Reads GTK's setting directly, to confirm the plugin's answers from outside.
  auto prefer_dark = [&] {
    gboolean v = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &v, nullptr);
    return v != FALSE;
  };

  // The desktop prefers dark; the page's choice must not be mistaken for it when restoring.
  g_object_set(settings, "gtk-theme-name", "Adwaita", "gtk-application-prefer-dark-theme", TRUE, nullptr);
  EXPECT_EQ(invoke("theme").second, "dark");
  EXPECT_EQ(invoke("set_theme", {{"theme", "light"}}), (std::pair<bool, Json>{true, nullptr}));
  EXPECT_EQ(invoke("theme").second, "light");
  EXPECT_FALSE(prefer_dark());
  // Two more overrides come before the reset. The preference goes from TRUE through FALSE, TRUE
  // and FALSE, and null must bring back the first TRUE. Ending on light makes a reset that leaves
  // the last override in place fail.
  EXPECT_EQ(invoke("set_theme", {{"theme", "dark"}}).second, nullptr);
  EXPECT_EQ(invoke("set_theme", {{"theme", "light"}}).second, nullptr);
  EXPECT_EQ(invoke("set_theme", {{"theme", nullptr}}), (std::pair<bool, Json>{true, nullptr}));
  EXPECT_TRUE(prefer_dark());
  EXPECT_EQ(invoke("theme").second, "dark");

  EXPECT_EQ(invoke("set_theme", {{"theme", "sepia"}}),
            (std::pair<bool, Json>{
                false,
                "invalid args `theme` for command `plugin:window|set_theme`: unknown variant `sepia`, expected "
                "`light` or `dark`"}));
  // A refused theme name leaves the preference as it was.
  EXPECT_TRUE(prefer_dark());

  // A dark theme by name is dark without the preference.
  g_object_set(settings, "gtk-theme-name", "Adwaita-dark", "gtk-application-prefer-dark-theme", FALSE, nullptr);
  EXPECT_EQ(invoke("theme").second, "dark");

  // The name has to be set before it is freed below.
  g_object_set(settings, "gtk-theme-name", saved_name, "gtk-application-prefer-dark-theme", saved_dark, nullptr);
  g_free(saved_name);
}

TEST(OnDisplayClipboard, WritesTextOthersCanReadAndReadsItBack) {
  REQUIRE_DISPLAY();
  auto app = make_plugin_app({{"clipboard-manager", {"read_text"}, {}}});
  // Multi-byte characters and a line feed must survive the round trip unchanged.
  const std::string text = "Grüße, 会议 ✓\nsecond line";
  EXPECT_EQ(invoke_with_gtk(*app, "plugin:clipboard-manager|write_text", {{"text", text}}),
            (std::pair<bool, Json>{true, nullptr}));
  // Asks GTK instead of the plugin, which shows that the text really is on the clipboard. The
  // returned string belongs to the caller.
  gchar* held = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(std::string(held), text);
  g_free(held);

  // Replaced without the plugin's knowledge, so read_text has to ask the clipboard and cannot
  // answer with what it last wrote.
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "set elsewhere", -1);
  EXPECT_EQ(invoke_with_gtk(*app, "plugin:clipboard-manager|read_text", Json::object()),
            (std::pair<bool, Json>{true, "set elsewhere"}));

  EXPECT_EQ(invoke_with_gtk(*app, "plugin:clipboard-manager|write_text", Json::object()).second,
            "invalid args `text` for command `plugin:clipboard-manager|write_text`: command "
            "plugin:clipboard-manager|write_text missing required key text");
}

}  // namespace
}  // namespace marglets::shell
