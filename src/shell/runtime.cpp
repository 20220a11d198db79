/*
 * Runs tasks on a pool of threads that grows under load and shrinks when quiet, and passes other
 * tasks to the main thread. Spawning puts a task in a queue, and workers take the oldest first,
 * releasing the pool's mutex while it runs. One condition variable wakes workers; the other
 * reports that a worker has ended, which the shutdown with a time limit waits for. Work for the
 * main thread has its own mutex and queue, used until an executor is installed.
 */
#include "shell/runtime.h"

#include <pthread.h>

#include "shell/ipc.h"

namespace marglets::shell {

Runtime::Runtime(std::size_t core_workers, std::chrono::milliseconds idle_timeout) : idle_timeout_(idle_timeout) {
  // The default argument, hardware_concurrency, may be 0 when the count is unknown.
  if (core_workers == 0) core_workers = 2;
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < core_workers; ++i) {
    ++live_;
    workers_.emplace_back([this] { worker_loop(true); });
  }
}

Runtime::~Runtime() {
  shutdown();
}

// Tasks that arrive after shutdown has begun are dropped without notice. The idle count is
// compared with the queue length because a notified worker still counts as idle until it wakes:
// with one idle worker and one task already waiting, a second task makes 1 < 2 and starts a
// thread.
void Runtime::spawn(Task task) {
  std::unique_lock lock(mutex_);
  if (stopping_) return;
  queue_.push_back(std::move(task));
  // Every worker is busy with (possibly blocking) work: grow rather than queue behind it.
  if (idle_ < queue_.size()) {
    // Counted before the thread starts, so a shutdown cannot see zero while a worker is still on
    // its way.
    ++live_;
    // Retired extra workers leave finished jthreads behind; forget them before adding one.
    std::erase_if(workers_, [](std::jthread& t) { return !t.joinable(); });
    workers_.emplace_back([this] { worker_loop(false); });
  }
  lock.unlock();
  cv_.notify_one();
}

void Runtime::run_task(const Task& task) {
  // Last resort: a task that lets an exception out must not end the process.
  try {
    task();
  } catch (...) {
    (void)thrown_failure("a runtime task");
  }
}

void Runtime::worker_loop(bool core) {
  // Linux allows 15 characters in a thread name; the longer of these has 14.
  pthread_setname_np(pthread_self(), core ? "marglets-task" : "marglets-task+");
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    bool woke;
    if (core) {
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      woke = true;
    } else {
      woke = cv_.wait_for(lock, idle_timeout_, [this] { return stopping_ || !queue_.empty(); });
    }
    --idle_;
    // The queue is looked at before the stop flag, so tasks already queued still run during a
    // shutdown.
    if (queue_.empty()) {
      if (stopping_ || !woke) {
        --live_;
        ended_cv_.notify_all();
        if (!core && !stopping_) {
          // Detach ourselves so the list does not keep a thread that has ended.
          for (auto& t : workers_) {
            if (t.get_id() == std::this_thread::get_id()) {
              t.detach();
              break;
            }
          }
        }
        return;
      }
      continue;
    }
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    run_task(task);
    // Destroys what the task captured before the lock is taken again; a destructor that calls
    // spawn would otherwise deadlock.
    task = nullptr;
    lock.lock();
  }
}

void Runtime::post_to_main(Task task) {
  std::unique_lock lock(main_mutex_);
  if (main_executor_) {
    // Copied and called outside the lock, so the executor may run a task that posts again.
    auto exec = main_executor_;
    lock.unlock();
    exec(std::move(task));
    return;
  }
  pending_main_.push_back(std::move(task));
}

void Runtime::set_main_executor(MainExecutor executor) {
  std::deque<Task> pending;
  {
    std::lock_guard lock(main_mutex_);
    main_executor_ = executor;
    pending.swap(pending_main_);
  }
  for (auto& t : pending) executor(std::move(t));
}

// Each task runs unlocked, and tasks it posts to the queue meanwhile are run and counted in the
// same call.
std::size_t Runtime::drain_main_queue() {
  std::size_t ran = 0;
  while (true) {
    Task t;
    {
      std::lock_guard lock(main_mutex_);
      if (pending_main_.empty()) return ran;
      t = std::move(pending_main_.front());
      pending_main_.pop_front();
    }
    t();
    ++ran;
  }
}

bool Runtime::sleep_for(std::stop_token stop, std::chrono::milliseconds timeout) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // The predicate stays false, so a spurious wake-up does not end the wait; a stop request or the
  // timeout does.
  return cv.wait_for(lock, stop, timeout, [] { return false; }) || stop.stop_requested();
}

void Runtime::shutdown() {
  std::vector<std::jthread> workers;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    // Joined outside the lock, because workers need the mutex to finish. A worker that calls this
    // itself is detached, as it cannot join itself.
    workers.swap(workers_);
  }
  cv_.notify_all();
  for (auto& t : workers) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id())
      t.join();
    else if (t.joinable())
      t.detach();
  }
}

bool Runtime::shutdown_within(std::chrono::milliseconds grace) {
  std::vector<std::jthread> workers;
  bool ended;
  {
    std::unique_lock lock(mutex_);
    // A repeated call does not wait; it reports whether the workers have already ended.
    if (stopping_) return live_ == 0;
    stopping_ = true;
    cv_.notify_all();
    ended = ended_cv_.wait_for(lock, grace, [this] { return live_ == 0; });
    workers.swap(workers_);
  }
  for (auto& t : workers) {
    if (ended && t.joinable() && t.get_id() != std::this_thread::get_id())
      t.join();
    else if (t.joinable())
      t.detach();
  }
  return ended;
}

std::size_t Runtime::worker_count() const {
  std::lock_guard lock(mutex_);
  return live_;
}

}  // namespace marglets::shell
