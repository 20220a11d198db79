#pragma once
// Child processes started from an argument vector (never through a shell), with standard input on the
// null device (or inherited) and standard output and error each sent to the null device, piped to us, or
// inherited.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/unique_fd.h"

namespace marglets::platform {

// How a process ended.
struct ExitStatus {
  int code = 0;    // exit code when `signal` is 0
  int signal = 0;  // the signal that ended it, or 0
  bool core_dumped = false;

  bool success() const { return signal == 0 && code == 0; }
  // "exit status: 1", "signal: 9 (SIGKILL)" or "signal: 11 (SIGSEGV) (core dumped)".
  std::string describe() const;
  static ExitStatus from_wait_status(int status);
};

enum class Stdio { Null, Pipe, Inherit };

struct SpawnOptions {
  Stdio out = Stdio::Null;
  Stdio err = Stdio::Null;
  // Kill (SIGKILL) and reap the child when the handle is dropped while it runs. Otherwise it runs on
  // and is reaped in the background.
  bool kill_on_drop = false;
  // The folder the program starts in; ours when unset. A relative program path is taken from ours.
  std::optional<std::filesystem::path> working_dir = std::nullopt;
  bool inherit_stdin = false;
  // A signal the kernel sends the child when the thread that spawned it ends (the end of this process
  // included), so the child cannot outlive us. The kernel ties it to the spawning *thread*: spawn from a
  // thread that lives as long as the child should. 0: none.
  int parent_death_signal = 0;
};

// Owns one child process. Not shared between threads: one owner waits, reads and kills.
class ChildProcess {
 public:
  // Starts `program` with `args` (argv[0] is the program path). Fails with the system's error text
  // ("No such file or directory (os error 2)") when it cannot be started.
  static Result<ChildProcess> spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                                    const SpawnOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // The read ends of piped streams (invalid when not piped); the caller may take them.
  UniqueFd& stdout_pipe() { return out_; }
  UniqueFd& stderr_pipe() { return err_; }

  // Blocks until the child ends (once; later calls give the same status).
  Result<ExitStatus> wait();
  // The status when it has ended, without blocking.
  Result<std::optional<ExitStatus>> try_wait();
  // Sends a signal while the child has not been reaped; a no-op after.
  Result<void> kill(int signal);

 private:
  ChildProcess(pid_t pid, UniqueFd out, UniqueFd err, bool kill_on_drop)
      : pid_(pid), out_(std::move(out)), err_(std::move(err)), kill_on_drop_(kill_on_drop) {}
  void release_child() noexcept;

  pid_t pid_ = -1;
  UniqueFd out_;
  UniqueFd err_;
  bool kill_on_drop_ = false;
  std::optional<ExitStatus> status_;
};

// Output of a program run to its end with both streams captured.
struct CapturedOutput {
  ExitStatus status;
  std::string out;
  std::string err;
};

// Runs the program with standard output and error piped and read together (neither pipe can fill up
// and stall the child), until it has exited and both streams have ended. The child is tied to the
// calling thread (killed when it ends), so it never outlives the program.
Result<CapturedOutput> run_and_capture(const std::filesystem::path& program, const std::vector<std::string>& args);

// Reads lines (without "\n" or "\r\n") from a pipe through a fixed buffer. Bytes are returned as read;
// a last line without a newline is returned too.
class LineReader {
 public:
  explicit LineReader(int fd, std::size_t buffer_size = 8192) : fd_(fd), buffer_(buffer_size) {}
  // The next line, nullopt at the end of the stream, or the read error's text.
  Result<std::optional<std::string>> next();

 private:
  int fd_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
};

}  // namespace marglets::platform
