/*
 * Provides a mutex that admits its waiters in order of arrival, and a single long-lived thread on
 * which child processes are started one at a time. A caller of spawn queues a job and blocks on
 * its future, while run takes jobs out under the lock and executes them without it. The first
 * spawn creates the thread; the destructor stops and joins it.
 */
#include <pthread.h>

#include <future>
#include <system_error>

#include "local_llm/internal.h"

namespace marglets::local_llm {

void FifoMutex::lock() {
  std::unique_lock lock(mutex_);
  // With ticket 5 inside and 6 waiting, a newcomer draws 7 and enters after two unlocks.
  const std::uint64_t ticket = next_++;
  cv_.wait(lock, [&] { return serving_ == ticket; });
}

void FifoMutex::unlock() {
  {
    std::lock_guard lock(mutex_);
    ++serving_;
  }
  // Each waiter waits for its own number, so waking just one could wake the wrong one.
  cv_.notify_all();
}

SpawnerThread::~SpawnerThread() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

Result<platform::ChildProcess> SpawnerThread::spawn(const std::filesystem::path& program,
                                                    const std::vector<std::string>& args,
                                                    const platform::SpawnOptions& options) {
  std::packaged_task<Result<platform::ChildProcess>()> job(
      [&] { return platform::ChildProcess::spawn(program, args, options); });
  auto outcome = job.get_future();
  {
    std::lock_guard lock(mutex_);
    // A job queued after the thread has ended would leave its caller waiting forever.
    if (stop_) return fail("the server spawner has stopped");
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error& e) {
        return fail(e.what());
      }
    }
    jobs_.emplace_back([&job] { job(); });
  }
  cv_.notify_all();
  return outcome.get();  // the job refers to this frame, so wait for it here
}

void SpawnerThread::run() {
  pthread_setname_np(pthread_self(), "marglets-llm");
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
    // Jobs queued before the stop still run, so their callers get an answer.
    if (jobs_.empty()) return;  // stopping, nothing left
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace marglets::local_llm
