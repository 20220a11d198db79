// The quit's round trip with the page: what the page is sent, how its answer ends or keeps the program,
// and the question asked when a note stayed unsaved (answered from the dialog queue).
#include "lib/quit.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "lib/dispatch.h"
#include "shell/headless.h"
#include "support/temp_dir.h"

namespace marglets::lib {
namespace {

using marglets::testing::ScopedEnv;
using marglets::testing::TempDir;
using marglets::testing::write_all;

// Gives the file's lines without their line breaks; a file that cannot be opened gives an empty
// list.
std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Manages the quit handshake alone and installs no setup or window hook, so a quit starts just
// where a test calls on_quit_request().
std::unique_ptr<shell::HeadlessApp> make_quit_app() {
  shell::Builder builder(std::make_shared<shell::Runtime>(2));
  builder.manage(std::make_shared<QuitHandshake>());
  builder.invoke_handler(dispatch_command);
  shell::AppConfig config;
  config.window.label = "main";
  config.product_name = "Marglets";
  config.grant = {{"event", {"listen", "unlisten", "emit"}, {}}};
  return builder.build_headless(std::move(config));
}

// The decision of one quit, pumping the main queue until it comes.
class Decision {
 public:
  // The returned function keeps a pointer to this object, so the Decision must still exist
  // whenever it is called. It may run on the pumping thread or on another one.
  std::function<void(bool)> callback() {
    return [this](bool proceed) {
      std::lock_guard lock(mutex_);
      value_ = proceed;
      cv_.notify_all();
    };
  }
  std::optional<bool> await(shell::HeadlessApp& app) {
    for (int i = 0; i < 1000; ++i) {
      // Pumping happens before the lock is taken: the callback can run inside pump() and locks the
      // same mutex, so holding it here would deadlock.
      app.pump();
      std::unique_lock lock(mutex_);
      // Each round waits 10 ms, so 1000 rounds give up after about ten seconds with nullopt, which
      // differs from both decisions.
      if (cv_.wait_for(lock, std::chrono::milliseconds(10), [&] { return value_.has_value(); })) return value_;
    }
    return std::nullopt;
  }
  // Reads the state without pumping: nullopt means that nothing has been decided up to this
  // moment.
  std::optional<bool> now() {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<bool> value_;
};

// Returns the id of the first quit event recorded, waiting up to 500 times 10 ms. It suits an
// application that has had one quit, since an older event would be found first.
std::uint64_t quit_id(shell::HeadlessApp& app) {
  for (int i = 0; i < 500; ++i) {
    app.pump();
    for (const auto& [event, payload] : app.events()) {
      if (event == kQuitRequestedEvent) return payload.at("id").get<std::uint64_t>();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The ASSERT macros need a function returning void, so the failure is recorded this way and the
  // caller goes on with id 0.
  ADD_FAILURE() << "no quit event";
  return 0;
}

TEST(Quit, WithoutAListeningPageTheQuitGoesAheadAtOnce) {
  auto app = make_quit_app();
  Decision decision;
  on_quit_request(app->handle(), true, decision.callback());
  // now() rather than await() shows that the callback ran before on_quit_request() returned.
  EXPECT_EQ(decision.now(), std::optional<bool>(true));
  EXPECT_TRUE(app->events().empty());
}

// Runs one full round per case: request, page's answer, possible question, decision. The two
// environment variables name the file of queued dialog answers and the file in which shown dialogs
// are logged.
TEST(Quit, ThePageIsAskedToSaveAndItsAnswerDecides) {
  TempDir dir;
  const auto answers = dir.path() / "answers";
  const auto log = dir.path() / "dialogs.log";
  ScopedEnv answers_env("MARGLETS_TEST_DIALOG_ANSWERS", answers.c_str());
  ScopedEnv log_env("MARGLETS_TEST_DIALOG_LOG", log.c_str());
  struct Case {
    const char* what;
    bool may_ask;
    Json unsaved;
    const char* queued;  // the user's answer to the question, if one is asked
    bool proceed;
    bool asked;
  };
  // An empty queued line stands for cancelling and "true" for quitting anyway. With may_ask false
  // the unsaved note does not hold the quit back and no question is logged.
  const Case cases[] = {
      {"all saved", true, Json::array(), "", true, false},
      {"unsaved, user cancels", true, Json::array({"Meeting notes"}), "\n", false, true},
      {"unsaved, user quits anyway", true, Json::array({"Meeting notes"}), "true\n", true, true},
      {"unsaved, nobody to ask (a signal)", false, Json::array({"Meeting notes"}), "", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new application per case keeps quit_id() from finding the event of an earlier round.
    auto app = make_quit_app();
    app->listen(std::string(kQuitRequestedEvent));
    write_all(answers, c.queued);
    // Removing the log makes the count of shown dialogs below refer to this case alone; a log that
    // does not exist then means that no question was asked.
    std::filesystem::remove(log);
    Decision decision;
    on_quit_request(app->handle(), c.may_ask, decision.callback());
    const auto id = quit_id(*app);
    // An answer to another round does not count.
    EXPECT_TRUE(app->invoke("app_quit_ready", {{"id", id + 1}, {"unsaved", Json::array()}}).first);
    // The answer with id + 1 is accepted as a call but must leave the quit undecided.
    EXPECT_EQ(decision.now(), std::nullopt);
    EXPECT_TRUE(app->invoke("app_quit_ready", {{"id", id}, {"unsaved", c.unsaved}}).first);
    EXPECT_EQ(decision.await(*app), std::optional<bool>(c.proceed));
    const auto shown = std::filesystem::exists(log) ? lines_of(log) : std::vector<std::string>{};
    ASSERT_EQ(shown.size(), c.asked ? 1U : 0U);
    if (c.asked) {
      const auto question = Json::parse(shown[0]);
      EXPECT_EQ(question.at("dialog"), "choice");
      EXPECT_EQ(question.at("message"), "The note of \u201cMeeting notes\u201d could not be saved.");
      EXPECT_EQ(question.at("buttons"), Json::array({"Quit anyway", "Cancel"}));
    }
  }
}

TEST(Quit, TheQuestionNamesEveryUnsavedEntry) {
  // An entry with an empty title appears as "Untitled", and the quoted names are joined by commas.
  const auto q = unsaved_notes_question("Marglets", {"Plan", ""});
  EXPECT_EQ(q.title, "Marglets");
  EXPECT_EQ(q.message, "The note of \u201cPlan\u201d, \u201cUntitled\u201d could not be saved.");
  EXPECT_EQ(q.detail, "If you quit now, their latest changes are lost.");
}

TEST(Quit, AMalformedAnswerIsRefused) {
  auto app = make_quit_app();
  // The three answers give unsaved as a string, as a list holding a number, and leave out the id.
  // A wrong id alone still counts as a successful call, as the round trip above shows, so the
  // refusals concern the shape.
  EXPECT_FALSE(app->invoke("app_quit_ready", {{"id", 1}, {"unsaved", "Plan"}}).first);
  EXPECT_FALSE(app->invoke("app_quit_ready", {{"id", 1}, {"unsaved", Json::array({1})}}).first);
  EXPECT_FALSE(app->invoke("app_quit_ready", {{"unsaved", Json::array()}}).first);
}

}  // namespace
}  // namespace marglets::lib
