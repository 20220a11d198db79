/*
 * Checks where the app keeps its data, logs and configuration, and how it finds its own program
 * folder. Most cases pass in a lookup built from a map, so the real environment plays no part. The
 * process versions take no lookup, so those tests change real variables for the length of one
 * scope.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <map>
#include <string>

#include "support/temp_dir.h"

namespace marglets::platform {
namespace {

using Env = std::map<std::string, std::string>;

// The lambda keeps its own copy of the map, so the lookup stays valid after the map it was built
// from is gone. A missing name gives nullopt, while a variable set to "" gives an empty string,
// and the cases below need that difference.
EnvLookup lookup(const Env& env) {
  return [env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

struct XdgCase {
  const char* label;
  Env env;
  const char* data;
  const char* log;
  const char* config;
};

TEST(AppDirs, FollowXdgVariablesAndFallBackToHome) {
  // A variable counts only when it holds an absolute path. "~/cfg" is relative too, since no shell
  // expands it here. The logs get a further "logs" folder below the app's own folder, unlike data
  // and configuration.
  const XdgCase cases[] = {
      {"defaults under HOME",
       {{"HOME", "/home/ann"}},
       "/home/ann/.local/share/io.vq.marglets",
       "/home/ann/.local/state/io.vq.marglets/logs",
       "/home/ann/.config/io.vq.marglets"},
      {"absolute variables win",
       {{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "/d"}, {"XDG_STATE_HOME", "/s"}, {"XDG_CONFIG_HOME", "/c"}},
       "/d/io.vq.marglets",
       "/s/io.vq.marglets/logs",
       "/c/io.vq.marglets"},
      {"empty variables are ignored",
       {{"HOME", "/home/ann"}, {"XDG_DATA_HOME", ""}, {"XDG_STATE_HOME", ""}, {"XDG_CONFIG_HOME", ""}},
       "/home/ann/.local/share/io.vq.marglets",
       "/home/ann/.local/state/io.vq.marglets/logs",
       "/home/ann/.config/io.vq.marglets"},
      {"relative variables are ignored",
       {{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "data"}, {"XDG_STATE_HOME", "./state"}, {"XDG_CONFIG_HOME", "~/cfg"}},
       "/home/ann/.local/share/io.vq.marglets",
       "/home/ann/.local/state/io.vq.marglets/logs",
       "/home/ann/.config/io.vq.marglets"},
      {"no home needed when every variable is set",
       {{"XDG_DATA_HOME", "/d"}, {"XDG_STATE_HOME", "/s"}, {"XDG_CONFIG_HOME", "/c"}},
       "/d/io.vq.marglets",
       "/s/io.vq.marglets/logs",
       "/c/io.vq.marglets"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto env = lookup(c.env);
    auto data = app_data_dir(env);
    auto log = app_log_dir(env);
    auto config = app_config_dir(env);
    ASSERT_TRUE(data && log && config);
    EXPECT_EQ(*data, c.data);
    EXPECT_EQ(*log, c.log);
    EXPECT_EQ(*config, c.config);
  }
}

TEST(AppDirs, FailWithCauseWhenNoHomeCanBeFound) {
  // An empty or relative HOME is as useless as none. The last case has a relative XDG_DATA_HOME,
  // which is ignored, and no HOME to fall back on.
  const Env cases[] = {{}, {{"HOME", ""}}, {{"HOME", "relative/home"}}, {{"XDG_DATA_HOME", "rel"}}};
  using Dir = Result<std::filesystem::path> (*)(const EnvLookup&);
  // The pointer type names the form that takes a lookup, so one loop can run all three functions
  // over the same cases.
  const Dir dirs[] = {app_data_dir, app_log_dir, app_config_dir};
  for (const auto& env : cases) {
    for (Dir dir : dirs) {
      auto result = dir(lookup(env));
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "no home directory found");
    }
  }
}

TEST(AppDirs, ProcessVersionReadsTheRealEnvironment) {
  testing::ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg/config");
  auto dir = app_config_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, "/xdg/config/io.vq.marglets");
}

TEST(AppDirs, ProcessVersionTakesHomeFromPasswordDatabaseWhenHomeIsEmpty) {
  const passwd* entry = ::getpwuid(::getuid());
  if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] != '/') GTEST_SKIP() << "no passwd home";
  // Copied at once, because getpwuid returns static storage that a later call may overwrite.
  std::filesystem::path home = entry->pw_dir;
  testing::ScopedEnv empty_home("HOME", "");
  // An absolute XDG_DATA_HOME from the surrounding environment would win over the home folder and
  // hide what is tested here.
  testing::ScopedEnv no_xdg("XDG_DATA_HOME", nullptr);
  auto dir = app_data_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, home / ".local/share/io.vq.marglets");
}

TEST(ExecutableDir, IsTheFolderOfThisTest) {
  auto exe = executable_dir();
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_TRUE(exe->is_absolute());
  // Ties the test to its own file name: the program must be built as "test_platform", or this
  // check fails.
  EXPECT_TRUE(std::filesystem::exists(*exe / "test_platform"));
  auto resources = resource_dir();
  ASSERT_TRUE(resources);
  EXPECT_EQ(*resources, *exe / "resources");
}

TEST(SidecarPlatform, MatchesTheBuildTarget) {
  // Also requires that the name can be computed at compile time. On targets not listed below, this
  // is the only check made.
  static_assert(!sidecar_platform().empty());
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(sidecar_platform(), "linux-x86_64");
#elif defined(__linux__) && defined(__aarch64__)
  EXPECT_EQ(sidecar_platform(), "linux-aarch64");
#endif
}

}  // namespace
}  // namespace marglets::platform
