/*
 * Covers what the program does at startup: creating data folders, installing the menu, and killing
 * model servers left behind by earlier runs. The folder and process tests call the functions
 * directly, while the menu test runs the whole application so that the setup hook itself is
 * exercised. Files go to temporary folders.
 */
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
  // The data folder itself does not exist yet, so the call has to create it along with its
  // subfolders.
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
  // Shows the order of creation: database comes before entries and survives the failure, models
  // comes after and is not attempted.
  EXPECT_TRUE(std::filesystem::is_directory(tmp.path() / "database"));
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "models"));
}

TEST(Setup, TheHookInstallsTheMenuAndItsItemsSendTheirEvents) {
  TempDir data;
  ScopedEnv env(core::kUserDataDirEnv, data.path().c_str());
  auto app = testing::make_lib_app();
  // Running the application triggers the setup hook, whose effects are the folders and the menu
  // checked next.
  ASSERT_EQ(app->run(nullptr), 0);
  EXPECT_TRUE(std::filesystem::is_directory(data.path() / "models" / "llm"));
  ASSERT_EQ(app->menu().size(), 5U);
  EXPECT_EQ(app->menu()[1].text, "File");

  for (const char* event : {"menu:new-entry", "menu:import-audio", "menu:focus-search", "menu:open-settings",
                            "menu:navigate-inbox", "menu:navigate-templates", "menu:check-for-updates"}) {
    app->listen(event);
  }
  // Two items, focus-search and focus-search-k, share one event, so ids and events are not paired
  // one to one.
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
    // Events pile up over the loop, so the newest one belongs to the item just activated.
    EXPECT_EQ(events.back().first, event) << id;
    EXPECT_TRUE(events.back().second.is_null());
  }
  // Names with a suffix or other capitals map to no event, and forwarding "about" must leave this
  // count unchanged.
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

TEST(Setup, ReapingKillsStrayServersOfThatProgramOnly) {
  TempDir tmp;
  // Copying the sleep program gives the processes a path of their own, so the search by path can
  // find nothing but what this test starts.
  const auto server = tmp.path() / "llama-server";
  std::filesystem::copy_file("/bin/sleep", server);
  std::filesystem::permissions(server, std::filesystem::perms::owner_all);
  // A child must not fall back into the test code if execl() fails, hence the immediate _exit().
  auto exec = [](const std::filesystem::path& program) {
    ::execl(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr));
    ::_exit(127);
  };
  // A stray: its run is gone, so it has been handed to another parent.
  const pid_t middle = ::fork();
  if (middle == 0) {
    // The middle process forks and exits at once; after waitpid() collects it, the grandchild has
    // lost its parent and counts as a stray.
    if (::fork() == 0) exec(server);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(middle, &status, 0);
  // Owned by a running copy of this program (here: the test itself): spared.
  const pid_t owned = ::fork();
  if (owned == 0) exec(server);
  const pid_t bystander = ::fork();  // same code, other path: a pattern would hit it too
  if (bystander == 0) exec("/bin/sleep");
  // A forked child still runs the test's own image until execl() succeeds, so wait up to two
  // seconds for both servers to appear.
  for (int i = 0; i < 200 && platform::processes_running(server).size() < 2; ++i) ::usleep(10000);
  ASSERT_EQ(platform::processes_running(server).size(), 2U);

  EXPECT_EQ(reap_stray_servers(server), 1U);
  // The killed process may take a moment to vanish, so poll before comparing the list.
  for (int i = 0; i < 200 && platform::processes_running(server).size() > 1; ++i) ::usleep(10000);
  EXPECT_EQ(platform::processes_running(server), std::vector<pid_t>{owned});
  // With WNOHANG a result of 0 means the child has not ended.
  EXPECT_EQ(::waitpid(bystander, &status, WNOHANG), 0);  // still running
  for (pid_t pid : {owned, bystander}) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  EXPECT_EQ(reap_stray_servers(server), 0U);
}

}  // namespace
}  // namespace marglets::lib
