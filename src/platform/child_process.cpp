#include "platform/child_process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/fs.h"
#include "platform/problems.h"

extern char** environ;

namespace marglets::platform {
namespace {

// A line longer than this is handed out in pieces, so a child that never writes a newline cannot make
// us hold its whole output.
constexpr std::size_t kMaxLineBytes = 64 * 1024;

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  // Close-on-exec, so children started by other threads at the same moment do not inherit our ends.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

class SpawnActions {
 public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttr {
 public:
  SpawnAttr() { ::posix_spawnattr_init(&attr_); }
  ~SpawnAttr() { ::posix_spawnattr_destroy(&attr_); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// Sets up one of the child's standard streams. For a pipe, both ends come back: the caller keeps the
// write end open until the spawn has returned and then drops it, or EOF would never come.
Result<Pipe> plan_stream(SpawnActions& actions, Stdio mode, int target) {
  switch (mode) {
    case Stdio::Inherit:
      return Pipe{};
    case Stdio::Null:
      if (int rc = ::posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null", O_WRONLY, 0); rc != 0) {
        return fail(os_error_text(rc));
      }
      return Pipe{};
    case Stdio::Pipe: {
      auto pipe = MARGLETS_TRY(make_pipe());
      // dup2 clears close-on-exec on the child's copy only.
      if (int rc = ::posix_spawn_file_actions_adddup2(actions.get(), pipe.write.get(), target); rc != 0) {
        return fail(os_error_text(rc));
      }
      return pipe;
    }
  }
  return Pipe{};
}

// What the forked child needs, prepared before the fork: from there to exec only async-signal-safe calls.
struct ForkPlan {
  const char* program;
  char** argv;
  const char* working_dir;  // or null
  bool null_stdin;
  Stdio out;
  Stdio err;
  int out_write;
  int err_write;
  int report_write;  // close-on-exec: the exec's success closes it, a failure writes errno into it
  int death_signal;
  pid_t parent;
  long max_fd;
};

[[noreturn]] void fail_in_child(const ForkPlan& plan, int code) {
  ssize_t n;
  while ((n = ::write(plan.report_write, &code, sizeof code)) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

void redirect_in_child(const ForkPlan& plan, Stdio mode, int pipe_write, int target) {
  int fd = -1;
  if (mode == Stdio::Inherit) return;
  if (mode == Stdio::Pipe) fd = pipe_write;
  if (mode == Stdio::Null && (fd = ::open("/dev/null", O_WRONLY)) < 0) fail_in_child(plan, errno);
  if (::dup2(fd, target) < 0) fail_in_child(plan, errno);
}

[[noreturn]] void exec_in_child(const ForkPlan& plan) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);  // invalid numbers just fail
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (::prctl(PR_SET_PDEATHSIG, plan.death_signal) != 0) fail_in_child(plan, errno);
  // The spawning thread may have ended before the request took hold; then nobody is left to stop us.
  if (::getppid() != plan.parent) ::_exit(127);

  if (plan.null_stdin) {
    const int fd = ::open("/dev/null", O_RDONLY);
    if (fd < 0 || ::dup2(fd, STDIN_FILENO) < 0) fail_in_child(plan, errno);
  }
  redirect_in_child(plan, plan.out, plan.out_write, STDOUT_FILENO);
  redirect_in_child(plan, plan.err, plan.err_write, STDERR_FILENO);
  if (plan.working_dir != nullptr && ::chdir(plan.working_dir) != 0) fail_in_child(plan, errno);

  // Nothing else of ours reaches the program; the report pipe closes by itself at the exec.
  const auto close_span = [&](unsigned first, unsigned last) {
    if (first > last) return;
    if (::close_range(first, last, 0) == 0) return;
    for (long fd = first; fd <= static_cast<long>(last) && fd < plan.max_fd; ++fd) ::close(static_cast<int>(fd));
  };
  const unsigned report = static_cast<unsigned>(plan.report_write);
  close_span(STDERR_FILENO + 1, report - 1);
  close_span(report + 1, ~0U);

  ::execve(plan.program, plan.argv, environ);
  fail_in_child(plan, errno);
}

// fork + exec, for what posix_spawn cannot set up (the parent-death signal).
Result<pid_t> fork_exec(const std::string& program, std::vector<char*>& argv, const SpawnOptions& options,
                        const Pipe& out, const Pipe& err) {
  auto report = MARGLETS_TRY(make_pipe());
  const std::string dir = options.working_dir ? options.working_dir->string() : std::string();
  ForkPlan plan{
      .program = program.c_str(),
      .argv = argv.data(),
      .working_dir = options.working_dir ? dir.c_str() : nullptr,
      .null_stdin = !options.inherit_stdin,
      .out = options.out,
      .err = options.err,
      .out_write = out.write.get(),
      .err_write = err.write.get(),
      .report_write = report.write.get(),
      .death_signal = options.parent_death_signal,
      .parent = ::getpid(),
      .max_fd = ::sysconf(_SC_OPEN_MAX),
  };
  // No handler of ours may run in the child before it has reset them.
  sigset_t all, old;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::fork();
  if (pid == 0) exec_in_child(plan);
  const int fork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return fail(os_error_text(fork_errno));

  report.write.reset();
  int child_errno = 0;
  ssize_t n;
  while ((n = ::read(report.read.get(), &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return fail(os_error_text(child_errno));
  }
  return pid;
}

}  // namespace

std::string ExitStatus::describe() const {
  if (signal == 0) return fmt::format("exit status: {}", code);
  const char* abbrev = ::sigabbrev_np(signal);
  std::string text =
      abbrev == nullptr ? fmt::format("signal: {}", signal) : fmt::format("signal: {} (SIG{})", signal, abbrev);
  if (core_dumped) text += " (core dumped)";
  return text;
}

ExitStatus ExitStatus::from_wait_status(int status) {
  if (WIFSIGNALED(status)) return ExitStatus{0, WTERMSIG(status), WCOREDUMP(status) != 0};
  return ExitStatus{WEXITSTATUS(status), 0};
}

Result<ChildProcess> ChildProcess::spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                                         const SpawnOptions& options) {
  SpawnActions actions;
  if (!options.inherit_stdin) {
    if (int rc = ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0); rc != 0) {
      return fail(os_error_text(rc));
    }
  }
  auto out = MARGLETS_TRY(plan_stream(actions, options.out, STDOUT_FILENO));
  auto err = MARGLETS_TRY(plan_stream(actions, options.err, STDERR_FILENO));
  if (options.working_dir) {
    if (int rc = ::posix_spawn_file_actions_addchdir_np(actions.get(), options.working_dir->c_str()); rc != 0) {
      return fail(os_error_text(rc));
    }
  }
  // Nothing else of ours reaches the child, even a descriptor someone opened without close-on-exec.
  if (int rc = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1); rc != 0) {
    return fail(os_error_text(rc));
  }

  // The child starts with default signal handling and nothing blocked, whatever this process set up
  // (an ignored SIGPIPE would otherwise carry over the exec).
  SpawnAttr attr;
  sigset_t all, none;
  ::sigfillset(&all);
  ::sigemptyset(&none);
  ::posix_spawnattr_setsigdefault(attr.get(), &all);
  ::posix_spawnattr_setsigmask(attr.get(), &none);
  ::posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  // The child changes folder before the exec, so a relative program path is made ours first.
  std::error_code ec;
  std::string program_text =
      options.working_dir && program.is_relative() ? std::filesystem::absolute(program, ec).string() : program.string();
  if (ec) return fail(os_error_text(ec.value()));
  argv.push_back(program_text.data());
  std::vector<std::string> copies(args);
  for (auto& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  if (options.parent_death_signal != 0) {
    const pid_t pid = MARGLETS_TRY(fork_exec(program_text, argv, options, out, err));
    return ChildProcess(pid, std::move(out.read), std::move(err.read), options.kill_on_drop);
  }

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program_text.c_str(), actions.get(), attr.get(), argv.data(), environ);
  if (rc != 0) return fail(os_error_text(rc));
  return ChildProcess(pid, std::move(out.read), std::move(err.read), options.kill_on_drop);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      kill_on_drop_(other.kill_on_drop_),
      status_(other.status_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release_child();
    pid_ = std::exchange(other.pid_, -1);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
    kill_on_drop_ = other.kill_on_drop_;
    status_ = other.status_;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  release_child();
}

void ChildProcess::release_child() noexcept {
  out_.reset();
  err_.reset();
  if (pid_ <= 0 || status_) return;
  const pid_t pid = std::exchange(pid_, -1);
  if (kill_on_drop_) {
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return;
  }
  // Left running on purpose; reap it when it ends so it does not linger as a zombie.
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error& e) {
    report_problem(fmt::format("process {} will stay a zombie when it ends: no thread to reap it: {}", pid, e.what()));
  }
}

Result<ExitStatus> ChildProcess::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return fail(os_error_text(ECHILD));
  int status = 0;
  for (;;) {
    if (::waitpid(pid_, &status, 0) >= 0) break;
    if (errno != EINTR) return fail(os_error_text(errno));
  }
  status_ = ExitStatus::from_wait_status(status);
  return *status_;
}

Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return fail(os_error_text(ECHILD));
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (r < 0) return fail(os_error_text(errno));
  if (r == 0) return std::optional<ExitStatus>{};
  status_ = ExitStatus::from_wait_status(status);
  return status_;
}

Result<void> ChildProcess::kill(int signal) {
  if (status_ || pid_ <= 0) return {};
  // Not reaped yet, so the pid cannot have been reused.
  if (::kill(pid_, signal) != 0) return fail(os_error_text(errno));
  return {};
}

Result<CapturedOutput> run_and_capture(const std::filesystem::path& program, const std::vector<std::string>& args) {
  auto child = MARGLETS_TRY(
      ChildProcess::spawn(program, args, {.out = Stdio::Pipe, .err = Stdio::Pipe, .parent_death_signal = SIGKILL}));
  CapturedOutput output;
  UniqueFd out = std::move(child.stdout_pipe());
  UniqueFd err = std::move(child.stderr_pipe());
  char buffer[8192];
  while (out || err) {
    pollfd fds[2];
    nfds_t count = 0;
    if (out) fds[count++] = {out.get(), POLLIN, 0};
    if (err) fds[count++] = {err.get(), POLLIN, 0};
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      const bool is_out = out && fds[i].fd == out.get();
      ssize_t n;
      while ((n = ::read(fds[i].fd, buffer, sizeof buffer)) < 0 && errno == EINTR) {
      }
      if (n < 0) return fail(os_error_text(errno));
      if (n == 0) {
        (is_out ? out : err).reset();
      } else {
        (is_out ? output.out : output.err).append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  output.status = MARGLETS_TRY(child.wait());
  return output;
}

Result<std::optional<std::string>> LineReader::next() {
  std::string line;
  bool got_bytes = false;
  for (;;) {
    const char* start = buffer_.data() + begin_;
    const std::size_t available = end_ - begin_;
    if (const void* nl = ::memchr(start, '\n', available)) {
      const auto* newline = static_cast<const char*>(nl);
      line.append(start, newline);
      begin_ += static_cast<std::size_t>(newline - start) + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    line.append(start, available);
    got_bytes = got_bytes || available > 0;
    begin_ = end_ = 0;
    if (line.size() >= kMaxLineBytes) return line;
    if (eof_) {
      if (!got_bytes) return std::optional<std::string>{};
      return line;
    }
    ssize_t n;
    while ((n = ::read(fd_, buffer_.data(), buffer_.size())) < 0 && errno == EINTR) {
    }
    if (n < 0) return fail(os_error_text(errno));
    if (n == 0)
      eof_ = true;
    else
      end_ = static_cast<std::size_t>(n);
  }
}

}  // namespace marglets::platform
