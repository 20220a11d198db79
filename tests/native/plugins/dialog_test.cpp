// Dialogs through the test answer queue: what each dialog answers, what it records, and how the
// queue is used up. Real dialogs need a person; the queue stands in for one.
#include <gtest/gtest.h>

#include <thread>

#include "plugins_fixture.h"

namespace marglets::shell {
namespace {

using marglets::testing::lines_of;
using marglets::testing::make_plugin_app;
using marglets::testing::ScopedEnv;
using marglets::testing::TempDir;
using marglets::testing::write_all;

#ifdef MARGLETS_TEST_HOOKS

// Points the dialog code at two files in a temporary folder: one with the answers to give, one
// where each dialog leaves a record. A test writes the answers first, then runs commands, then
// reads what is left in the queue and what was logged.
class DialogQueue : public ::testing::Test {
 protected:
  // One answer per line, each written as JSON: a quoted path, an array of paths, true or false.
  // Both null and an empty line stand for a cancel.
  void queue(const std::string& text) { write_all(answers_, text); }
  // Each line of the log is a JSON object of its own, in the order in which the dialogs ran.
  std::vector<Json> log() {
    std::vector<Json> out;
    for (const auto& line : lines_of(log_)) out.push_back(Json::parse(line));
    return out;
  }
  std::pair<bool, Json> invoke(const std::string& command, Json args) { return app_->invoke(command, std::move(args)); }

  // The order of these members matters. The paths need the folder, the variables need the paths,
  // and the app comes last so that it starts with both variables set. Destruction runs the other
  // way, so the app is gone before the variables and the folder are.
  TempDir dir_;
  std::filesystem::path answers_ = dir_.path() / "answers";
  std::filesystem::path log_ = dir_.path() / "dialogs.log";
  ScopedEnv answers_env_{"MARGLETS_TEST_DIALOG_ANSWERS", answers_.c_str()};
  ScopedEnv log_env_{"MARGLETS_TEST_DIALOG_LOG", log_.c_str()};
  // confirm exists for native callers and tests; the page reaches it only as message with OK/Cancel.
  std::unique_ptr<HeadlessApp> app_ = make_plugin_app({{"dialog", {"confirm"}, {}}});
};

TEST_F(DialogQueue, OpenAndSaveAnswerEachQueuedLineInTurnThenCancelOnceTheQueueIsEmpty) {
  // Six lines for five cases: each case uses up exactly one line, including the null and the empty
  // one, and the sixth must still be there afterwards.
  queue(
      "\"/home/ada/notes.md\"\n"
      "[\"/home/ada/a.wav\",\"/home/ada/b.wav\"]\n"
      "null\n"
      "\n"
      "\"/home/ada/out.txt\"\n"
      "\"/home/ada/left.txt\"\n");
  struct Case {
    const char* command;
    Json options;
    Json answer;
  };
  // A single choice answers a string, a multiple choice an array, and a cancel null.
  const Case cases[] = {
      {"plugin:dialog|open", {{"multiple", false}}, "/home/ada/notes.md"},
      {"plugin:dialog|open", {{"multiple", true}}, Json::array({"/home/ada/a.wav", "/home/ada/b.wav"})},
      {"plugin:dialog|open", Json::object(), nullptr},
      {"plugin:dialog|open", {{"directory", true}}, nullptr},  // an empty line cancels too
      {"plugin:dialog|save", Json::object(), "/home/ada/out.txt"},
  };
  for (const auto& c : cases) {
    auto [ok, value] = invoke(c.command, {{"options", c.options}});
    // A cancel is a successful call with a null answer, not an error.
    EXPECT_TRUE(ok) << c.command << " " << c.options << ": " << value;
    EXPECT_EQ(value, c.answer) << c.command << " " << c.options;
  }
  // The rest of the queue is left for the next dialog, untouched.
  EXPECT_EQ(lines_of(answers_), std::vector<std::string>{"\"/home/ada/left.txt\""});
  EXPECT_EQ(invoke("plugin:dialog|save", {{"options", Json::object()}}).second, "/home/ada/left.txt");

  // The queue file still exists here but has no lines left. The next step removes the file itself,
  // and both states must count as a cancel.
  EXPECT_EQ(invoke("plugin:dialog|open", {{"options", Json::object()}}), (std::pair<bool, Json>{true, nullptr}));
  std::filesystem::remove(answers_);
  EXPECT_EQ(invoke("plugin:dialog|save", {{"options", Json::object()}}), (std::pair<bool, Json>{true, nullptr}));
  EXPECT_FALSE(std::filesystem::exists(answers_)) << "a missing queue is not created";
}

TEST_F(DialogQueue, MessageAnswersAChoiceOnlyWithOkCancel) {
  struct Case {
    const char* command;
    Json args;
    const char* line;  // nullptr: empty queue
    Json answer;
  };
  // The same queued "true" gives true with OkCancel but null for a plain message, which has no
  // choice to report. Where there is a choice, a cancel or an empty queue turns into false, so the
  // caller gets a boolean and never null.
  const Case cases[] = {
      {"plugin:dialog|message", {{"message", "Delete?"}, {"buttons", "OkCancel"}}, "true", true},
      {"plugin:dialog|message", {{"message", "Delete?"}, {"buttons", "OkCancel"}}, "false", false},
      {"plugin:dialog|message", {{"message", "Delete?"}, {"buttons", "OkCancel"}}, "null", false},
      {"plugin:dialog|message", {{"message", "Delete?"}, {"buttons", "OkCancel"}}, nullptr, false},
      {"plugin:dialog|message", {{"message", "Saved"}}, "true", nullptr},
      {"plugin:dialog|message", {{"message", "Saved"}, {"buttons", "Ok"}}, "false", nullptr},
      {"plugin:dialog|confirm", {{"message", "Sure?"}}, "true", true},
      {"plugin:dialog|confirm", {{"message", "Sure?"}}, "null", false},
  };
  for (const auto& c : cases) {
    // Each case sets up its own queue, so no case depends on what the one before it left behind.
    queue(c.line != nullptr ? std::string(c.line) + "\n" : "");
    auto [ok, value] = invoke(c.command, c.args);
    EXPECT_TRUE(ok) << c.command << " " << c.args << ": " << value;
    EXPECT_EQ(value, c.answer) << c.command << " " << c.args << " answered " << (c.line ? c.line : "(empty)");
  }
}

TEST_F(DialogQueue, EachDialogLogsWhatItWouldHaveShown) {
  // With nothing queued, the dialogs are cancelled or dismissed, yet each must still be logged.
  // The answers are ignored here because only the log is under test.
  queue("");
  invoke("plugin:dialog|message", {{"message", "Recording stopped"}});
  invoke("plugin:dialog|message",
         {{"message", "Disk full"}, {"title", "Problem"}, {"kind", "error"}, {"buttons", "OkCancel"}});
  invoke("plugin:dialog|confirm", {{"message", "Sure?"}, {"kind", "warning"}});
  invoke("plugin:dialog|open", {{"options",
                                 {{"title", "Import audio"},
                                  {"filters", {{{"name", "Audio"}, {"extensions", {"wav", "mp3"}}}}},
                                  {"multiple", true},
                                  {"defaultPath", "/home/ada"}}}});
  invoke("plugin:dialog|open", {{"options", {{"directory", true}}}});
  invoke("plugin:dialog|save", {{"options", {{"defaultPath", "/home/ada/export.md"}}}});
  invoke("plugin:dialog|save", Json::object());  // no options at all

  // Missing filters are logged as an empty array, whereas a missing defaultPath is logged as null.
  // The titles have defaults as well: message and confirm use "Marglets Test", a folder choice
  // "Select Folder" and a save "Save File".
  const Json no_filters = Json::array();
  const std::vector<Json> expected = {
      {{"dialog", "message"},
       {"title", "Marglets Test"},
       {"message", "Recording stopped"},
       {"kind", "info"},
       {"buttons", "Ok"}},
      {{"dialog", "message"},
       {"title", "Problem"},
       {"message", "Disk full"},
       {"kind", "error"},
       {"buttons", "OkCancel"}},
      {{"dialog", "confirm"},
       {"title", "Marglets Test"},
       {"message", "Sure?"},
       {"kind", "warning"},
       {"buttons", "OkCancel"}},
      {{"dialog", "open"},
       {"title", "Import audio"},
       {"filters", {{{"name", "Audio"}, {"extensions", {"wav", "mp3"}}}}},
       {"multiple", true},
       {"directory", false},
       {"defaultPath", "/home/ada"}},
      {{"dialog", "open"},
       {"title", "Select Folder"},
       {"filters", no_filters},
       {"multiple", false},
       {"directory", true},
       {"defaultPath", nullptr}},
      {{"dialog", "save"}, {"title", "Save File"}, {"filters", no_filters}, {"defaultPath", "/home/ada/export.md"}},
      {{"dialog", "save"}, {"title", "Save File"}, {"filters", no_filters}, {"defaultPath", nullptr}},
  };
  const auto logged = log();
  // Stops the test on a wrong count, since the loop below uses the same index for both lists and
  // would read past the end of a shorter log.
  ASSERT_EQ(logged.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(logged[i], expected[i]) << "line " << i;
}

TEST_F(DialogQueue, BadArgumentsAreRefusedBeforeAnyDialogTakesAnAnswer) {
  // A single answer for all the cases. If any refused call took it, the check after the loop would
  // find the queue empty.
  queue("true\n");
  struct Case {
    const char* command;
    Json args;
    const char* error;
  };
  // Errors in a message name the bad key itself, while errors inside the options of open and save
  // name `options` and put the detail after it. Values are not converted: "yes" is no boolean and
  // the number 1 is no extension. A filter without its extensions is refused too.
  const Case cases[] = {
      {"plugin:dialog|message", Json::object(),
       "invalid args `message` for command `plugin:dialog|message`: command plugin:dialog|message missing required key "
       "message"},
      {"plugin:dialog|message",
       {{"message", "x"}, {"kind", "fatal"}},
       "invalid args `kind` for command `plugin:dialog|message`: unknown variant `fatal`, expected one of `info`, "
       "`warning`, `error`"},
      {"plugin:dialog|message",
       {{"message", "x"}, {"buttons", "YesNo"}},
       "invalid args `buttons` for command `plugin:dialog|message`: unknown variant `YesNo`, expected one of `Ok`, "
       "`OkCancel`"},
      {"plugin:dialog|open",
       {{"options", "/home"}},
       "invalid args `options` for command `plugin:dialog|open`: expected a map"},
      {"plugin:dialog|open",
       {{"options", {{"multiple", "yes"}}}},
       "invalid args `options` for command `plugin:dialog|open`: invalid type: string \"yes\", expected a boolean"},
      {"plugin:dialog|open",
       {{"options", {{"filters", {{{"name", "Audio"}}}}}}},
       "invalid args `options` for command `plugin:dialog|open`: filters: expected {name, extensions: [string]}"},
      {"plugin:dialog|save",
       {{"options", {{"filters", {{{"name", "Text"}, {"extensions", {1}}}}}}}},
       "invalid args `options` for command `plugin:dialog|save`: filters: extensions must be strings"},
  };
  for (const auto& c : cases) {
    auto [ok, value] = invoke(c.command, c.args);
    EXPECT_FALSE(ok) << c.command << " " << c.args;
    EXPECT_EQ(value, c.error) << c.command << " " << c.args;
  }
  // The untouched queue and the empty log together show that the arguments are checked before a
  // dialog begins.
  EXPECT_EQ(lines_of(answers_), std::vector<std::string>{"true"});
  EXPECT_TRUE(log().empty());
}

TEST_F(DialogQueue, ALineThatIsNotJsonFailsTheDialog) {
  // A path without quotes is the easy mistake when writing a queue. It must fail loudly and name
  // the line, because treating it as a cancel would let a test pass for the wrong reason.
  queue("/home/ada/unquoted.md\n");
  auto [ok, value] = invoke("plugin:dialog|open", {{"options", Json::object()}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(value, "dialog answer queue: not JSON: /home/ada/unquoted.md");
}

TEST_F(DialogQueue, TheHookSeesExactlyThePathsAnOpenDialogGaveThePage) {
  // Declared before the builder and the app, since the hook holds a reference to it and must not
  // outlive it.
  std::vector<std::vector<std::string>> seen;
  // Builds an app of its own so that it can pass in a hook. The fixture's variables are still set,
  // so these dialogs use the same queue.
  Builder builder(std::make_shared<Runtime>(2));
  builder.plugin(
      dialog_plugin([&](const AppHandle&, const std::vector<std::string>& paths) { seen.push_back(paths); }));
  AppConfig config = marglets::testing::plugin_test_config();
  config.grant = marglets::testing::page_grant();
  auto app = builder.build_headless(std::move(config));

  // The lines match the calls below in order: one path, two paths, a cancel, then the save. A
  // single path reaches the hook as a list of one.
  queue("\"/home/ada/a.mp3\"\n[\"/home/ada/b.wav\",\"/home/ada/c.wav\"]\nnull\n\"/home/ada/out.md\"\n");
  for (const Json& options : {Json{{"multiple", false}}, Json{{"multiple", true}}, Json::object()}) {
    EXPECT_TRUE(app->invoke("plugin:dialog|open", {{"options", options}}).first);
  }
  EXPECT_TRUE(app->invoke("plugin:dialog|save", {{"options", Json::object()}}).first);
  const std::vector<std::vector<std::string>> expected = {
      {"/home/ada/a.mp3"}, {"/home/ada/b.wav", "/home/ada/c.wav"}, {}};  // a cancel gives none; a save is no pick
  EXPECT_EQ(seen, expected);
}

TEST_F(DialogQueue, NativeSaveDialogAnswersLaterOnTheMainThread) {
  queue("\"/home/ada/export.md\"\nnull\n");
  SaveDialogOptions options;
  options.title = "Export note";
  options.filters = {{"Markdown", {"md"}}};
  options.default_path = "/home/ada/Note.md";

  std::vector<std::optional<std::filesystem::path>> answers;
  // The test's own thread plays the main thread, because it is the one that calls pump. The
  // callback compares against it on every answer.
  const auto main_thread = std::this_thread::get_id();
  auto record = [&](std::optional<std::filesystem::path> path) {
    EXPECT_EQ(std::this_thread::get_id(), main_thread);
    answers.push_back(std::move(path));
  };
  show_save_dialog(app_->handle(), options, record);
  // The answer must not arrive before show_save_dialog returns, or a caller could be re-entered
  // while still in the middle of its own work. It comes with the pump below.
  EXPECT_TRUE(answers.empty()) << "answered inside the call";
  app_->pump();
  ASSERT_EQ(answers.size(), 1U);
  EXPECT_EQ(answers[0], std::filesystem::path("/home/ada/export.md"));

  // From a worker: through the main queue, as native commands do.
  std::thread([&, handle = app_->handle()] {
    // The worker only posts; the dialog itself is opened by the thread that pumps. The inner
    // lambda copies the handle because the worker's own copy may be gone by the time the task
    // runs. The callback can be taken by reference, as it lives until the end of the test.
    handle.runtime().post_to_main([&, handle] { show_save_dialog(handle, {}, record); });
  }).join();
  // One turn runs the posted task, and the answer it produces may need another turn, so a single
  // pump might not be enough.
  for (int i = 0; i < 3; ++i) app_->pump();
  ASSERT_EQ(answers.size(), 2U);
  EXPECT_EQ(answers[1], std::nullopt);

  const auto logged = log();
  // The second dialog was cancelled and still has its line in the log.
  ASSERT_EQ(logged.size(), 2U);
  EXPECT_EQ(logged[0], (Json{{"dialog", "save"},
                             {"title", "Export note"},
                             {"filters", {{{"name", "Markdown"}, {"extensions", {"md"}}}}},
                             {"defaultPath", "/home/ada/Note.md"}}));
}

TEST_F(DialogQueue, ThePageConfirmsThroughMessageBecauseItsGrantLacksConfirm) {
  auto page = make_plugin_app();  // the real grant only
  // One answer for two calls. The refused confirm must not use it up: if it did, the message would
  // meet an empty queue and answer false instead of true.
  queue("true\n");
  EXPECT_EQ(page->invoke("plugin:dialog|confirm", {{"message", "Sure?"}}),
            (std::pair<bool, Json>{false, "Command plugin:dialog|confirm not allowed by ACL"}));
  EXPECT_EQ(page->invoke("plugin:dialog|message", {{"message", "Sure?"}, {"buttons", "OkCancel"}}),
            (std::pair<bool, Json>{true, true}));
}

#else

// Leaves a skipped entry in the report, so a build without the hooks shows that the queue tests
// did not run.
TEST(DialogQueue, NeedsTestHooks) {
  GTEST_SKIP() << "built without MARGLETS_TEST_HOOKS";
}

#endif

}  // namespace
}  // namespace marglets::shell
