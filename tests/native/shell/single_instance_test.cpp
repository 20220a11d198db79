/*
 * Checks that one instance at a time owns a folder: claim gives the first caller ownership, while
 * a later caller sends its arguments and working directory to that owner and gets no instance.
 * Both launches are played inside one test process, and ownership ends with release.
 */
#include "shell/plugins/single_instance/single_instance.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "support/temp_dir.h"

namespace marglets::shell::single_instance {
namespace {

TEST(SingleInstance, ASecondLaunchHandsItsArgumentsToTheFirst) {
  testing::TempDir dir;
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> got_args;
  std::string got_cwd;
  // Declared after the mutex and the strings that its callback captures, so it is destroyed before
  // them.
  InstancePtr first;
  ASSERT_EQ(claim(dir.path(), {"marglets"}, "/", first,
                  [&](std::vector<std::string> a, std::string cwd) {
                    std::lock_guard lock(m);
                    got_args = std::move(a);
                    got_cwd = std::move(cwd);
                    cv.notify_all();
                  }),
            Claim::First);

  InstancePtr second;
  EXPECT_EQ(claim(dir.path(), {"marglets", "/tmp/a file.wav"}, "/home/x", second, [](auto, auto) {}),
            Claim::HandedOver);
  EXPECT_EQ(second, nullptr);
  std::unique_lock lock(m);
  // The hand-over may reach the callback before or after this wait starts. Testing got_args covers
  // both orders, and the time limit turns a lost message into a failure.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return !got_args.empty(); }));
  EXPECT_EQ(got_args, (std::vector<std::string>{"marglets", "/tmp/a file.wav"}));
  EXPECT_EQ(got_cwd, "/home/x");
}

TEST(SingleInstance, TheFolderIsFreeAgainOnceTheFirstInstanceEndsEvenWithItsSocketLeftBehind) {
  testing::TempDir dir;
  InstancePtr first;
  ASSERT_EQ(claim(dir.path(), {}, "/", first, [](auto, auto) {}), Claim::First);
  release(first);
  // A killed run leaves its socket file; the next run must still start.
  testing::write_all(dir.path() / ".marglets-instance.sock", "");
  InstancePtr again;
  EXPECT_EQ(claim(dir.path(), {}, "/", again, [](auto, auto) {}), Claim::First);
}

TEST(SingleInstance, LongFolderPathsStillWork) {
  testing::TempDir dir;
  // A socket address on Linux holds about 108 bytes of path, so this 120-character name alone is
  // too long to be used directly. The folder is also not created beforehand.
  const auto deep = dir.path() / std::string(120, 'd');
  InstancePtr first;
  ASSERT_EQ(claim(deep, {}, "/", first, [](auto, auto) {}), Claim::First);
  InstancePtr second;
  EXPECT_EQ(claim(deep, {"x"}, "/", second, [](auto, auto) {}), Claim::HandedOver);
}

TEST(SingleInstance, OnlyATestBuildUnderAutomationGoesWithoutTheClaim) {
  const std::vector<std::string> automation = {"marglets", "--automation"};
  const std::vector<std::string> plain = {"marglets", "/tmp/a.wav"};
  EXPECT_TRUE(skips_claim(automation, /*test_build=*/true));
  EXPECT_FALSE(skips_claim(automation, /*test_build=*/false));
  EXPECT_FALSE(skips_claim(plain, /*test_build=*/true));
  EXPECT_FALSE(skips_claim(plain, /*test_build=*/false));
}

}  // namespace
}  // namespace marglets::shell::single_instance
