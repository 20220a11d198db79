// The spawn options the server relies on: its own working folder and the parent-death signal.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "platform/child_process.h"
#include "support/temp_dir.h"

namespace marglets::platform {
namespace {

namespace fs = std::filesystem;

// Each result has two levels, and reading ends when either is empty. Lines are joined without
// their newlines, so the lines /tmp/x and /bin/sh come back as /tmp/x/bin/sh.
std::string read_stdout(ChildProcess& child) {
  LineReader reader(child.stdout_pipe().get());
  std::string out;
  while (auto line = reader.next()) {
    if (!*line) break;
    out += **line;
  }
  return out;
}

// Both ways of starting a program (posix_spawn, and fork for the parent-death signal) behave alike.
TEST(Spawn, WorkingFolderAndFailuresAreTheSameWithOrWithoutTheParentDeathSignal) {
  testing::TempDir dir("marglets-spawn");
  for (int death_signal : {0, SIGKILL}) {
    SCOPED_TRACE(death_signal);
    // With -c and no further arguments, $0 is the name the shell was started under, so the output
    // shows both the folder and the first argument.
    auto child =
        ChildProcess::spawn("/bin/sh", {"-c", "pwd; echo $0"},
                            {.out = Stdio::Pipe, .working_dir = dir.path(), .parent_death_signal = death_signal});
    ASSERT_TRUE(child.has_value()) << child.error();
    // Canonical, because the temporary folder may be reached through a symbolic link.
    EXPECT_EQ(read_stdout(*child), fs::canonical(dir.path()).string() + "/bin/sh");
    EXPECT_TRUE(child->wait()->success());

    auto missing = ChildProcess::spawn("/nonexistent/program", {}, {.parent_death_signal = death_signal});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    // The program exists here, so the error can only come from the folder.
    auto no_folder =
        ChildProcess::spawn("/bin/true", {}, {.working_dir = dir.path() / "gone", .parent_death_signal = death_signal});
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), "No such file or directory (os error 2)");
  }
}

TEST(Spawn, AChildWithAParentDeathSignalEndsWithTheThreadThatSpawnedIt) {
  std::optional<ChildProcess> child;
  std::thread([&] {
    // Left alone, sleep would exit normally, so the signal in the wording below proves what ended
    // it.
    auto spawned = ChildProcess::spawn("/bin/sleep", {"30"}, {.parent_death_signal = SIGKILL});
    ASSERT_TRUE(spawned.has_value()) << spawned.error();
    // Moved out so that the handle outlives the thread and can still be waited on.
    child = std::move(*spawned);
  }).join();
  ASSERT_TRUE(child);
  EXPECT_EQ(child->wait()->describe(), "signal: 9 (SIGKILL)");
}

TEST(Spawn, ACoreDumpIsNamedInTheExitWording) {
  EXPECT_EQ((ExitStatus{0, SIGSEGV, true}).describe(), "signal: 11 (SIGSEGV) (core dumped)");
  EXPECT_EQ((ExitStatus{0, SIGKILL, false}).describe(), "signal: 9 (SIGKILL)");
}

}  // namespace
}  // namespace marglets::platform
