// The page keeps one table of the native commands it may call (web/src/bridge/commands.ts); the build
// writes its names to a JSON list. A command renamed, dropped or added on either side alone fails here.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "lib/dispatch.h"
#include "model_downloads/model_downloads.h"
#include "plugins/plugins_fixture.h"
#include "shell/headless.h"
#include "shell/plugins/analytics/analytics.h"
#include "shell/plugins/app/app.h"
#include "shell/plugins/clipboard/clipboard.h"
#include "shell/plugins/dialog/dialog.h"
#include "shell/plugins/http/http.h"
#include "shell/plugins/log/log_plugin.h"
#include "shell/plugins/opener/opener.h"
#include "shell/plugins/os/os.h"
#include "shell/plugins/process/process.h"
#include "shell/plugins/sql/sql.h"
#include "shell/plugins/updater/updater.h"
#include "shell/plugins/window/window.h"
#include "support/temp_dir.h"
#include "transcription/transcription.h"

namespace marglets::lib {
namespace {

using namespace std::chrono_literals;

struct PageCommands {
  std::set<std::string> program;  // answered by the program's command table
  std::set<std::string> plugins;  // "plugin:<module>|<command>"
  std::set<std::string> failure_kinds;
};

PageCommands page_commands() {
  PageCommands out;
  const Json lists = Json::parse(testing::read_all(MARGLETS_PAGE_COMMANDS));
  for (const auto& name : lists.at("commands")) {
    const auto text = name.get<std::string>();
    (text.starts_with("plugin:") ? out.plugins : out.program).insert(text);
  }
  for (const auto& kind : lists.at("failureKinds")) out.failure_kinds.insert(kind.get<std::string>());
  return out;
}

// The plugins the program adds, with the page's real grant. Nothing is started: a request reaches its
// plugin's handler and no further.
std::unique_ptr<shell::HeadlessApp> make_plugins_app() {
  shell::Builder builder(std::make_shared<shell::Runtime>(2));
  builder
      .plugin(shell::sql_plugin(
          [](const shell::AppHandle&) -> Result<shell::SqlDatabase> { return fail("no database in this test"); }))
      .plugin(shell::dialog_plugin())
      .plugin(shell::http_plugin())
      .plugin(shell::opener_plugin())
      .plugin(shell::clipboard_plugin())
      .plugin(shell::os_plugin())
      .plugin(shell::process_plugin())
      .plugin(shell::updater_plugin({}))
      .plugin(shell::analytics_plugin({}))
      .plugin(shell::log_plugin("Marglets.log"))
      .plugin(shell::app_plugin())
      .plugin(shell::window_plugin([](const shell::AppHandle&, std::string_view) -> GtkWindow* { return nullptr; }));
  shell::AppConfig config;
  config.window.label = "main";
  config.grant = testing::page_grant();
  return builder.build_headless(std::move(config));
}

TEST(PageCommands, ThePageListsExactlyTheProgramsCommands) {
  const auto page = page_commands();
  ASSERT_FALSE(page.program.empty());
  std::set<std::string> program;
  for (const auto& command : command_table()) program.insert(std::string(command.name));
  for (const auto& name : program) EXPECT_TRUE(page.program.contains(name)) << "not in the page's table: " << name;
  for (const auto& name : page.program) EXPECT_TRUE(program.contains(name)) << "no such command: " << name;
}

TEST(PageCommands, EveryPluginCommandOfThePageIsGrantedAndTakenByItsPlugin) {
  const auto page = page_commands();
  ASSERT_FALSE(page.plugins.empty());
  // The log plugin opens its file in the state folder: a throw-away one.
  const testing::TempDir state;
  const testing::ScopedEnv state_home("XDG_STATE_HOME", state.path().c_str());
  auto app = make_plugins_app();
  for (const auto& name : page.plugins) {
    // Bytes where arguments belong: a command that reads any fails on them before it acts.
    const Json value = app->wait(app->start(name, shell::Bytes{}), 10s).second;
    const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    EXPECT_NE(text, fmt::format("Command {} not allowed by ACL", name)) << "not granted to the page";
    EXPECT_NE(text, fmt::format("Command {} not found", name)) << "no plugin takes it";
  }
}

TEST(PageCommands, ThePageKnowsTheKindsOfFailureTheProgramGives) {
  const std::set<std::string> program = {std::string(model_downloads::kDownloadCancelled),
                                         std::string(transcription::kUnreadableRecording)};
  EXPECT_EQ(page_commands().failure_kinds, program);
}

}  // namespace
}  // namespace marglets::lib
