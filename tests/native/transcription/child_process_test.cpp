#include "platform/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/temp_dir.h"
#include "transcription/support.h"

namespace marglets::platform {
namespace {

const std::filesystem::path& sh() {
  static const auto path = testing::find_program("sh");
  return path;
}

TEST(ChildProcess, ExitStatusWording) {
  const std::pair<const char*, std::string> cases[] = {
      {"exit 0", "exit status: 0"},
      {"exit 3", "exit status: 3"},
      {"kill -KILL $$", "signal: 9 (SIGKILL)"},
      {"kill -TERM $$", "signal: 15 (SIGTERM)"},
  };
  for (const auto& [script, wording] : cases) {
    auto child = ChildProcess::spawn(sh(), {"-c", script}, {});
    ASSERT_TRUE(child.has_value()) << child.error();
    const auto status = child->wait();
    ASSERT_TRUE(status.has_value()) << status.error();
    EXPECT_EQ(status->describe(), wording);
    EXPECT_EQ(status->success(), std::string_view(script) == "exit 0");
    EXPECT_EQ(child->wait()->describe(), wording);  // waiting again gives the same status
  }
}

TEST(ChildProcess, MissingProgramFailsWithTheSystemsText) {
  auto child = ChildProcess::spawn("/nonexistent/program", {}, {});
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error(), "No such file or directory (os error 2)");
}

TEST(ChildProcess, CapturesBothLargeStreamsWithoutStalling) {
  // Far more than a pipe holds on each stream, written alternately.
  auto run = run_and_capture(sh(), {"-c",
                                    "i=0; while [ $i -lt 3000 ]; do echo out-line-$i-padding-padding-padding; "
                                    "echo err-line-$i-padding-padding-padding >&2; i=$((i+1)); done"});
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_TRUE(run->status.success());
  EXPECT_GT(run->out.size(), 100000u);
  EXPECT_GT(run->err.size(), 100000u);
  EXPECT_TRUE(run->err.ends_with("err-line-2999-padding-padding-padding\n"));
}

TEST(ChildProcess, StandardInputIsTheNullDeviceAndOurPipesDoNotLeak) {
  // A descriptor opened without close-on-exec (as a library might) stays ours too.
  const int stray = ::open("/dev/null", O_RDONLY);
  auto run = run_and_capture(sh(), {"-c", "cat; ls /proc/self/fd >&2"});
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(run->out, "");
  ::close(stray);
  // ls sees 0, 1, 2 and the folder it reads: none of our pipe ends or other descriptors.
  EXPECT_EQ(run->err, "0\n1\n2\n3\n");
}

TEST(ChildProcess, KillOnDropEndsTheChildAndKillWorksBeforeTheWait) {
  pid_t pid;
  {
    auto child = ChildProcess::spawn(sh(), {"-c", "sleep 30"}, {.kill_on_drop = true});
    ASSERT_TRUE(child.has_value());
    pid = child->pid();
  }
  EXPECT_EQ(::kill(pid, 0), -1);  // reaped, gone

  auto child = ChildProcess::spawn(sh(), {"-c", "sleep 30"}, {});
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(child->try_wait().value(), std::nullopt);
  ASSERT_TRUE(child->kill(SIGTERM).has_value());
  EXPECT_EQ(child->wait()->describe(), "signal: 15 (SIGTERM)");
  EXPECT_TRUE(child->kill(SIGTERM).has_value());  // after the wait: nothing to signal, no error
}

// A conversion still running when the program ends (a quit mid-import) must not run on without it.
TEST(ChildProcess, ACapturedRunEndsWithTheProgramThatWaitsForIt) {
  testing::TempDir dir;
  const auto pid_file = dir.path() / "pid";
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    std::thread([&] {
      (void)run_and_capture(sh(), {"-c", "echo $$ > '" + pid_file.string() + "'.tmp && mv '" + pid_file.string() +
                                             "'.tmp '" + pid_file.string() + "' && exec sleep 30"});
    }).detach();
    for (int i = 0; i < 500 && !std::filesystem::exists(pid_file); ++i) ::usleep(10'000);
    ::_exit(0);  // the program ends while the run waits
  }
  int status = 0;
  ASSERT_EQ(::waitpid(program, &status, 0), program);
  pid_t child = 0;
  std::ifstream(pid_file) >> child;
  ASSERT_GT(child, 0);
  // Gone, or a zombie waiting for whoever adopted it.
  const auto ended = [&] {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string pid, name, state;
    return !(stat >> pid >> name >> state) || state == "Z";
  };
  for (int i = 0; i < 500 && !ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ended());
  ::kill(child, SIGKILL);  // never left behind by a failing test
}

TEST(LineReader, SplitsLinesAsWritten) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string long_line(70000, 'x');
  std::thread writer([&] {
    const std::string data = "a\r\nb\n\n\xff\xfe\n" + long_line + "\nlast";
    (void)!::write(fds[1], data.data(), data.size());
    ::close(fds[1]);
  });
  LineReader reader(fds[0], 16);
  std::vector<std::string> lines;
  while (auto line = reader.next().value()) lines.push_back(*line);
  writer.join();
  ::close(fds[0]);
  ASSERT_EQ(lines.size(), 7u);  // the long line comes in two pieces
  EXPECT_EQ(lines[0], "a");
  EXPECT_EQ(lines[1], "b");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "\xff\xfe");
  EXPECT_EQ(lines[4] + lines[5], long_line);
  EXPECT_EQ(lines[6], "last");
}

}  // namespace
}  // namespace marglets::platform
