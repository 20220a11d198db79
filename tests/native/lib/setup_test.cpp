#include "lib/setup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/app_fixture.h"
#include "platform/processes.h"
#include "support/temp_dir.h"

namespace marglets::lib {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(Setup, CreatesTheDataFoldersAndIsIdempotent) {
  TempDir tmp;
  const auto data = tmp.path() / "not-yet";
  ASSERT_TRUE(create_data_folders(data));
  for (const auto* sub : {"database", "entries", "models", "models/llm"}) {
    EXPECT_TRUE(std::filesystem::is_directory(data / sub)) << sub;
  }
  testing::write_all(data / "entries" / "keep.txt", "x");
  ASSERT_TRUE(create_data_folders(data));
  EXPECT_EQ(testing::read_all(data / "entries" / "keep.txt"), "x");
}

TEST(Setup, AFileInTheWayOfEntriesFailsWithTheSystemTextAndStopsThere) {
  TempDir tmp;
  testing::write_all(tmp.path() / "entries", "");
  auto r = create_data_folders(tmp.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "File exists (os error 17)");
  EXPECT_TRUE(std::filesystem::is_directory(tmp.path() / "database"));
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "models"));
}

TEST(Setup, TheHookInstallsTheMenuAndItsItemsSendTheirEvents) {
  TempDir data;
  ScopedEnv env(kUserDataDirEnv, data.path().c_str());
  auto app = testing::make_lib_app();
  ASSERT_EQ(app->run(nullptr), 0);
  EXPECT_TRUE(std::filesystem::is_directory(data.path() / "models" / "llm"));
  ASSERT_EQ(app->menu().size(), 5U);
  EXPECT_EQ(app->menu()[1].text, "File");

  for (const char* event : {"menu:new-entry", "menu:import-audio", "menu:focus-search", "menu:open-settings",
                            "menu:navigate-inbox", "menu:navigate-templates", "menu:check-for-updates"}) {
    app->listen(event);
  }
  const std::pair<const char*, const char*> table[] = {
      {"new-entry", "menu:new-entry"},
      {"import-audio", "menu:import-audio"},
      {"focus-search", "menu:focus-search"},
      {"focus-search-k", "menu:focus-search"},
      {"open-settings", "menu:open-settings"},
      {"navigate-inbox", "menu:navigate-inbox"},
      {"navigate-templates", "menu:navigate-templates"},
      {"check-for-updates", "menu:check-for-updates"},
  };
  for (const auto& [id, event] : table) {
    ASSERT_TRUE(app->handle().activate_menu_item(id)) << id;
    auto events = app->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().first, event) << id;
    EXPECT_TRUE(events.back().second.is_null());
  }
  const auto count = app->events().size();
  EXPECT_FALSE(menu_event_for("focus-search-k-x"));
  EXPECT_FALSE(menu_event_for("New-Entry"));
  forward_menu_event(app->handle(), "about");
  EXPECT_EQ(app->events().size(), count);
}

TEST(Setup, OpenWebsiteSendsNoEventAndOpensTheSite) {
  TempDir tmp;
  const auto log = tmp.path() / "opened.txt";
  ScopedEnv hook("MARGLETS_TEST_OPEN_LOG", log.c_str());
  auto app = testing::make_lib_app();
  app->listen("menu:open-website");
  forward_menu_event(app->handle(), "open-website");
  EXPECT_TRUE(app->events().empty());
  EXPECT_EQ(testing::read_all(log), app->handle().config().website + "\n");
}

TEST(Setup, ReapingKillsOnlyProcessesOfThatProgram) {
  TempDir tmp;
  const auto server = tmp.path() / "llama-server";
  std::filesystem::copy_file("/bin/sleep", server);
  std::filesystem::permissions(server, std::filesystem::perms::owner_all);
  auto spawn = [](const std::filesystem::path& program) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  };
  const pid_t stray = spawn(server);
  const pid_t bystander = spawn("/bin/sleep");  // same code, other path: a pattern would hit it too
  // Wait until the exec has happened.
  for (int i = 0; i < 200 && platform::processes_running(server).empty(); ++i) ::usleep(10000);
  EXPECT_EQ(reap_stray_servers(server), 1U);
  int status = 0;
  ASSERT_EQ(::waitpid(stray, &status, 0), stray);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(::waitpid(bystander, &status, WNOHANG), 0);  // still running
  ::kill(bystander, SIGKILL);
  ::waitpid(bystander, &status, 0);
  EXPECT_EQ(reap_stray_servers(server), 0U);
}

}  // namespace
}  // namespace marglets::lib
