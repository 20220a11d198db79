// The page's lines in the program's log file: through the page's grant, one line each, bounded.
#include <gtest/gtest.h>

#include <chrono>

#include "plugins_fixture.h"
#include "shell/log.h"
#include "shell/plugins/log/log_plugin.h"
#include "shell/plugins/log/page_log.h"

namespace marglets::shell {
namespace {

using marglets::testing::lines_of;
using marglets::testing::page_grant;
using marglets::testing::plugin_test_config;
using marglets::testing::ScopedEnv;
using marglets::testing::TempDir;

// Sends log requests through a headless app and checks what reaches the file on disk. The
// constructor builds an app with just the log plugin and the page's real grant, then starts it, so
// a test body can invoke at once. page_lines reads the file back and keeps the page's own lines
// for comparison. The state directory points into a temporary one while the fixture lives, so the
// order of its members matters.
class LogCommand : public ::testing::Test {
 protected:
  LogCommand() {
    Builder builder(std::make_shared<Runtime>(1));
    builder.plugin(log_plugin("Marglets.log"));
    AppConfig config = plugin_test_config();
    config.grant = page_grant();
    app_ = builder.build_headless(std::move(config));
    // Not ASSERT_EQ: a fatal assertion returns from the function, which a constructor does not
    // allow.
    EXPECT_EQ(app_->run({}), 0);
  }
  // The body runs before the members are destroyed, so logging stops while the directory still
  // exists.
  ~LogCommand() override { log::stop_logging(); }

  // The page's lines in the file, without their time stamps.
  std::vector<std::string> page_lines() const {
    std::vector<std::string> out;
    for (const auto& line : lines_of(file_)) {
      auto at = line.find("[marglets::page]");
      if (at != std::string::npos) out.push_back(line.substr(at));
    }
    return out;
  }

  TempDir dir_;
  // Members initialise in this order: the directory, the variable that points into it, then the
  // file's path. The app is built later, in the constructor body, and therefore sees the variable.
  ScopedEnv state_{"XDG_STATE_HOME", dir_.path().c_str()};
  std::filesystem::path file_ = dir_.path() / "io.vq.marglets" / "logs" / "Marglets.log";
  std::unique_ptr<HeadlessApp> app_;
};

TEST_F(LogCommand, WritesThePagesLinesAtTheirLevelOnOneLineEach) {
  EXPECT_EQ(app_->invoke("plugin:log|log", {{"level", "error"}, {"message", "Failed to save:\nError: disk full"}}),
            std::make_pair(true, Json(nullptr)));
  EXPECT_TRUE(app_->invoke("plugin:log|log", {{"level", "warn"}, {"message", "slow"}}).first);
  EXPECT_TRUE(app_->invoke("plugin:log|log", {{"level", "info"}, {"message", "ready"}}).first);
  // The line feed in the first message arrives as a backslash and an n, so one message cannot
  // become two lines.
  EXPECT_EQ(page_lines(), (std::vector<std::string>{
                              "[marglets::page][ERROR] Failed to save:\\nError: disk full",
                              "[marglets::page][WARN] slow",
                              "[marglets::page][INFO] ready",
                          }));
}

TEST_F(LogCommand, RefusesAMalformedRequestAndWritesNothing) {
  struct Case {
    Json args;
    const char* error;
  };
  const Case cases[] = {
      {{{"message", "x"}},
       "invalid args `level` for command `plugin:log|log`: command plugin:log|log missing required key level"},
      {{{"level", "error"}},
       "invalid args `message` for command `plugin:log|log`: command plugin:log|log missing required key message"},
      {{{"level", "debug"}, {"message", "x"}},
       "invalid args `level` for command `plugin:log|log`: expected one of \"error\", \"warn\", \"info\""},
      {{{"level", "error"}, {"message", 42}},
       "invalid args `message` for command `plugin:log|log`: invalid type: integer `42`, expected a string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app_->invoke("plugin:log|log", c.args), std::make_pair(false, Json(c.error))) << c.args.dump();
  }
  EXPECT_TRUE(page_lines().empty());
}

TEST_F(LogCommand, APageLoggingInALoopGetsOnlyItsBudgetIntoTheFile) {
  const auto started = std::chrono::steady_clock::now();
  const std::string message(log::kPageLineMaxBytes * 2, 'x');
  for (int i = 0; i < 500; ++i) {
    // Calls beyond the budget still succeed; the page is not told that its line was left out.
    ASSERT_TRUE(app_->invoke("plugin:log|log", {{"level", "error"}, {"message", message}}).first) << i;
  }
  // Whole seconds, rounded down; the extra 1 in the bound makes up for that. A run of 20 s may
  // have 8 + 1 + 1 = 10 lines.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  // 32 KiB at once, then 256 bytes a second: eight lines of 4 KiB, and one more per 16 s.
  EXPECT_LE(page_lines().size(), 8u + static_cast<std::size_t>(seconds.count()) / 16 + 1);
  // The lower bound keeps a plugin that writes too little from passing.
  EXPECT_GE(page_lines().size(), 8u);
  EXPECT_LE(std::filesystem::file_size(file_), 64u * 1024);
}

}  // namespace
}  // namespace marglets::shell
