#pragma once
// The application's task runtime: an elastic worker pool plus a way back to the main (UI) thread.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace marglets::shell {

// Used from every thread. `mutex_` guards the queue, the worker list and the counters.
class Runtime {
 public:
  using Task = std::function<void()>;
  using MainExecutor = std::function<void(Task)>;

  // `core_workers` threads stay for the whole run; more are started whenever every worker is busy
  // (a task may block for minutes: two downloads must never starve other commands) and retire after
  // `idle_timeout` without work.
  explicit Runtime(std::size_t core_workers = std::thread::hardware_concurrency(),
                   std::chrono::milliseconds idle_timeout = std::chrono::seconds(30));
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(Task task);

  // Runs `task` on the main thread. Until the shell installs its executor, tasks wait in a queue
  // that `drain_main_queue` runs (used by headless tests).
  void post_to_main(Task task);
  void set_main_executor(MainExecutor executor);
  std::size_t drain_main_queue();

  // Waits up to `timeout` or until a stop is requested; true when stopped. Timers are such waits.
  static bool sleep_for(std::stop_token stop, std::chrono::milliseconds timeout);

  // Stops accepting work and joins every worker after the queue drains.
  void shutdown();
  // The same, waiting at most `grace` for the work to end. False when a task was still running then: the
  // workers are left running, detached, and the runtime must outlive them (the caller ends the process).
  bool shutdown_within(std::chrono::milliseconds grace);

  std::size_t worker_count() const;

 private:
  static void run_task(const Task& task);
  void worker_loop(bool core);

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable ended_cv_;  // a worker has ended (live_ went down)
  std::deque<Task> queue_;
  std::vector<std::jthread> workers_;
  std::size_t idle_ = 0;
  std::size_t live_ = 0;
  bool stopping_ = false;
  std::chrono::milliseconds idle_timeout_;

  std::mutex main_mutex_;  // guards main_executor_ and pending_main_
  MainExecutor main_executor_;
  std::deque<Task> pending_main_;
};

}  // namespace marglets::shell
