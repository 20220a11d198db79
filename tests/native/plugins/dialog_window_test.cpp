// The real GTK dialogs, answered by the test as a person would: the answer must follow the button,
// and a dialog that goes away without one must still answer.
#include <gtest/gtest.h>

#include "display.h"
#include "plugins_fixture.h"

namespace marglets::shell {
namespace {

using marglets::testing::make_plugin_app;
using marglets::testing::run_pending_gtk_events;
using marglets::testing::ScopedEnv;
using marglets::testing::TempDir;
using marglets::testing::wait_with_gtk;
using marglets::testing::write_all;

// GTK hands over the list but not the windows in it, so only the list is freed. The pointers
// returned here hold no reference and are good only until their window is destroyed. Because they
// are a copy, a caller may destroy windows while going through them.
std::vector<GtkWidget*> visible_toplevels(GType type) {
  std::vector<GtkWidget*> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* it = all; it != nullptr; it = it->next) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(it->data, type) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
      out.push_back(GTK_WIDGET(it->data));
    }
  }
  g_list_free(all);
  return out;
}

// Tries 2000 times with a pause of a millisecond, so it gives up after roughly two seconds or
// more. The result is then nullptr, which callers must check before using it. If several dialogs
// match, it returns the last in GTK's list.
GtkWidget* wait_for_dialog(GType type) {
  for (int i = 0; i < 2000; ++i) {
    run_pending_gtk_events();
    if (auto found = visible_toplevels(type); !found.empty()) return found.back();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return nullptr;
}

class OnDisplayDialog : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_DISPLAY(); }
  // A failed ASSERT leaves a test at once and can leave its dialog open. The next test would then
  // find that old dialog instead of its own. This runs while app_ still exists, since members are
  // destroyed only after TearDown.
  void TearDown() override {
    for (GType type : {GTK_TYPE_MESSAGE_DIALOG, GTK_TYPE_FILE_CHOOSER_DIALOG}) {
      for (GtkWidget* left : visible_toplevels(type)) gtk_widget_destroy(left);
    }
    run_pending_gtk_events();
  }

  // In a build with the test hooks, a queue named in the environment could answer in place of a
  // real window.
  ScopedEnv no_queue_{"MARGLETS_TEST_DIALOG_ANSWERS", nullptr};
  TempDir temp_;
  // Links in the path are resolved first, because the tests compare paths as exact text and the
  // chooser may report a folder under its resolved name.
  std::filesystem::path dir_ = std::filesystem::canonical(temp_.path());
  std::unique_ptr<HeadlessApp> app_ = make_plugin_app({{"dialog", {"confirm"}, {}}});
};

// GTK's own response numbers are negative, so this positive one cannot be mistaken for any of
// them.
constexpr gint kDestroyed = 1;  // stands for closing the dialog without any response

TEST_F(OnDisplayDialog, MessageShowsItsTextAndAnswersTheButtonPressed) {
  struct Case {
    const char* command;
    Json args;
    gint response;
    Json answer;
  };
  // Closing the window, by its close button or by destroying it, counts as Cancel where there is a
  // choice. A plain message answers null however it ends.
  const Case cases[] = {
      {"message", {{"message", "Delete?"}, {"buttons", "OkCancel"}}, GTK_RESPONSE_OK, true},
      {"message", {{"message", "Delete?"}, {"buttons", "OkCancel"}}, GTK_RESPONSE_CANCEL, false},
      {"message", {{"message", "Delete?"}, {"buttons", "OkCancel"}}, GTK_RESPONSE_DELETE_EVENT, false},
      {"message", {{"message", "Delete?"}, {"buttons", "OkCancel"}}, kDestroyed, false},
      {"message", {{"message", "Saved"}}, GTK_RESPONSE_OK, nullptr},
      {"message", {{"message", "Saved"}}, kDestroyed, nullptr},
      {"confirm", {{"message", "Sure?"}, {"title", "Check"}}, GTK_RESPONSE_OK, true},
  };
  for (const auto& c : cases) {
    const std::string what = fmt::format("{} {} response {}", c.command, c.args.dump(), c.response);
    // Starts the command without waiting for its answer. This thread has to press the button
    // itself, so a call that waited here would never see one pressed.
    auto pending = app_->start(fmt::format("plugin:dialog|{}", c.command), c.args);
    GtkWidget* dialog = wait_for_dialog(GTK_TYPE_MESSAGE_DIALOG);
    ASSERT_NE(dialog, nullptr) << what;
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    EXPECT_STREQ(text, c.args["message"].get<std::string>().c_str()) << what;
    // g_object_get returns a fresh copy of the text, which the caller has to free.
    g_free(text);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), c.args.value("title", "Marglets Test").c_str()) << what;
    if (c.response == kDestroyed)
      gtk_widget_destroy(dialog);
    else
      gtk_dialog_response(GTK_DIALOG(dialog), c.response);
    EXPECT_EQ(wait_with_gtk(*app_, pending), (std::pair<bool, Json>{true, c.answer})) << what;
    // Lets GTK finish closing the window before the check. A dialog that stayed would also be
    // picked up by the next case.
    run_pending_gtk_events();
    EXPECT_TRUE(visible_toplevels(GTK_TYPE_MESSAGE_DIALOG).empty()) << what << ": the dialog stayed";
  }
}

TEST_F(OnDisplayDialog, FileChoosersAnswerTheChosenPathsInTheShapeAsked) {
  // Opening needs a file that exists. The save cases name "export.md", which is never created, so
  // accepting it raises no question about overwriting.
  const auto note = dir_ / "note.md";
  write_all(note, "x");
  struct Case {
    const char* command;
    Json options;
    GtkFileChooserAction action;
    gint response;
    Json answer;
  };
  // With "multiple" set, the answer is an array even for one file; without it, the answer is the
  // bare path. A cancel is null in either shape.
  const Case cases[] = {
      {"open", {{"defaultPath", note.string()}}, GTK_FILE_CHOOSER_ACTION_OPEN, GTK_RESPONSE_ACCEPT, note.string()},
      {"open",
       {{"defaultPath", note.string()}, {"multiple", true}},
       GTK_FILE_CHOOSER_ACTION_OPEN,
       GTK_RESPONSE_ACCEPT,
       {note.string()}},
      {"open", {{"defaultPath", note.string()}}, GTK_FILE_CHOOSER_ACTION_OPEN, GTK_RESPONSE_CANCEL, nullptr},
      {"open",
       {{"directory", true}, {"defaultPath", dir_.string()}},
       GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
       kDestroyed,
       nullptr},
      {"save",
       {{"defaultPath", (dir_ / "export.md").string()}},
       GTK_FILE_CHOOSER_ACTION_SAVE,
       GTK_RESPONSE_ACCEPT,
       (dir_ / "export.md").string()},
      {"save",
       {{"defaultPath", (dir_ / "export.md").string()}},
       GTK_FILE_CHOOSER_ACTION_SAVE,
       GTK_RESPONSE_DELETE_EVENT,
       nullptr},
  };
  for (const auto& c : cases) {
    const std::string what = fmt::format("{} {} response {}", c.command, c.options.dump(), c.response);
    auto pending = app_->start(fmt::format("plugin:dialog|{}", c.command), Json{{"options", c.options}});
    GtkWidget* dialog = wait_for_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG);
    ASSERT_NE(dialog, nullptr) << what;
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), c.action) << what;
    // Without this setting GTK would accept the name of an existing file without asking the user.
    if (c.action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(chooser)) << what;
    }
    // The chooser loads its folder before the proposed file counts as chosen.
    for (int i = 0; i < 2000; ++i) {
      gchar* chosen = gtk_file_chooser_get_filename(chooser);
      const bool ready = chosen != nullptr;
      g_free(chosen);
      // Running out of tries is no failure in itself. If no file was ever chosen, the check of the
      // answer below reports it for the cases that accept.
      if (ready) break;
      run_pending_gtk_events();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (c.response == kDestroyed)
      gtk_widget_destroy(dialog);
    else
      gtk_dialog_response(GTK_DIALOG(dialog), c.response);
    EXPECT_EQ(wait_with_gtk(*app_, pending), (std::pair<bool, Json>{true, c.answer})) << what;
  }
}

TEST_F(OnDisplayDialog, FiltersMatchExtensionsInAnyCase) {
  // One extension is plain and the other has a leading dot and capitals. Both spellings must work,
  // and the checks below go through names in mixed case.
  auto pending = app_->start(
      "plugin:dialog|open",
      Json{{"options",
            {{"filters",
              {{{"name", "Audio"}, {"extensions", {"wav", ".MP3"}}}, {{"name", "All"}, {"extensions", {"*"}}}}}}}});
  GtkWidget* dialog = wait_for_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG);
  ASSERT_NE(dialog, nullptr);
  GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog));
  // Checked first because the next line reads the head of the list, which is null when there are
  // no filters.
  ASSERT_EQ(g_slist_length(filters), 2U);
  auto* audio = GTK_FILE_FILTER(filters->data);
  EXPECT_STREQ(gtk_file_filter_get_name(audio), "Audio");
  struct Case {
    const char* name;
    bool shown;
  };
  // The extension has to follow a dot and end the name: "wav" alone has no dot, and "take.wav.md"
  // ends in something else.
  const Case cases[] = {{"take.wav", true},  {"TAKE.WAV", true}, {"song.mp3", true},    {"song.Mp3", true},
                        {"notes.md", false}, {"wav", false},     {"take.wav.md", false}};
  for (const auto& c : cases) {
    GtkFileFilterInfo info{};
    // Tells GTK which fields are filled in. A rule that needed more than the display name would
    // not match here.
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = c.name;
    EXPECT_EQ(gtk_file_filter_filter(audio, &info) != FALSE, c.shown) << c.name;
  }
  // Only the list is ours to free. The filters belong to the chooser, so they must be used before
  // the dialog is answered below.
  g_slist_free(filters);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  EXPECT_EQ(wait_with_gtk(*app_, pending), (std::pair<bool, Json>{true, nullptr}));
}

TEST_F(OnDisplayDialog, NativeSaveDialogHandsBackThePathChosen) {
  // The outer optional says whether the callback has run, the inner one whether a path was chosen.
  // A single optional could not tell a cancel from an answer still on its way.
  std::optional<std::optional<std::filesystem::path>> answer;
  SaveDialogOptions options;
  options.title = "Export note";
  options.default_path = dir_ / "Note.md";
  show_save_dialog(app_->handle(), options, [&](std::optional<std::filesystem::path> path) { answer = path; });
  GtkWidget* dialog = wait_for_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG);
  ASSERT_NE(dialog, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Export note");
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // Both loops have to turn: GTK's events deal with the button, and pump runs what waits in the
  // app's main queue. The limit keeps a lost answer from hanging the test.
  for (int i = 0; i < 2000 && !answer; ++i) {
    run_pending_gtk_events();
    app_->pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, dir_ / "Note.md");
}

}  // namespace
}  // namespace marglets::shell
