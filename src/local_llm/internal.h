#pragma once
// Private to src/local_llm: the shared state behind LocalLlmManager and the helpers of the start routine.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "local_llm/local_llm.h"
#include "platform/child_process.h"

namespace marglets::local_llm {

using Clock = std::chrono::steady_clock;

// A mutex served in the order lock() was called, so a stop that arrives after a start waits behind it
// (and not the other way round). Used from any thread; may be released by another thread than the one
// that took it.
class FifoMutex {
 public:
  void lock();
  void unlock();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t next_ = 0;     // guarded by mutex_
  std::uint64_t serving_ = 0;  // guarded by mutex_
};

// One thread that lives as long as the manager and starts every server. The kernel's parent-death signal
// follows the thread that forked the child, so a pool worker that retires would take the server with it.
// Used from any thread; `mutex_` guards the queue and the stop flag.
class SpawnerThread {
 public:
  SpawnerThread() = default;
  ~SpawnerThread();
  SpawnerThread(const SpawnerThread&) = delete;
  SpawnerThread& operator=(const SpawnerThread&) = delete;

  // Spawns on the spawner thread and waits for the outcome.
  Result<platform::ChildProcess> spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                                       const platform::SpawnOptions& options);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  std::thread thread_;  // started with the first spawn
};

struct LocalLlmState {
  std::optional<platform::ChildProcess> child;
  LocalLlmStatus status;
  std::vector<Clock::time_point> restart_times;  // one per automatic restart granted
  std::optional<std::string> last_model_file;    // written only by the start routine
  bool stopping = false;                         // true while shutdown_llm_child runs
  // Counts stops and new children; a restart granted under an older value is dropped, so no restart
  // follows a stop (the one at exit included) and none replaces a start the page asked for since.
  std::uint64_t epoch = 0;
};

// Shared by the manager, the watchdogs and the restart tasks.
// Lock order: op_lock before state_lock; state_lock is never held while taking op_lock, nor across a
// wait for the child, the network or a timer.
struct ManagerShared {
  explicit ManagerShared(LocalLlmOptions opts) : options(std::move(opts)) {}

  const LocalLlmOptions options;
  FifoMutex op_lock;  // held by a whole start or stop
  std::mutex state_lock;
  LocalLlmState state;  // guarded by state_lock
  SpawnerThread spawner;
};

// The readiness probe: the HTTP status of GET http://127.0.0.1:<port><path>, or the failure (refused,
// reset, timed out). The whole request is bounded by `timeout`.
Result<int> http_get_status(std::uint16_t port, std::string_view path, std::chrono::milliseconds timeout);

// Whether process `pid` holds a socket listening on TCP `port` (read from /proc); fails when its
// descriptors cannot be read.
Result<bool> listens_on(pid_t pid, std::uint16_t port);

// 11435 when a listener can bind it on 127.0.0.1, else a port the system picks.
Result<std::uint16_t> choose_port();

}  // namespace marglets::local_llm
