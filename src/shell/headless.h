#pragma once
// An application without a display, for tests of commands, events and plugins.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/app.h"

namespace marglets::shell {

// The test thread acts as the main thread: `pump` runs what was posted to it.
class HeadlessApp final : public App {
 public:
  explicit HeadlessApp(std::unique_ptr<AppCore> core);
  ~HeadlessApp() override;

  AppHandle handle() override;
  // Runs the setup hook and returns at once with its outcome (0 or 1); there is no loop to run.
  int run(RunEventHandler on_run_event) override;

  // Sends a request as the page would and waits (pumping the main queue) for its answer.
  // ok: resolved value; error: the rejection value.
  std::pair<bool, Json> invoke(std::string command, Json args,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::pair<bool, Json> invoke_bytes(std::string command, Bytes bytes,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Starts a request and returns; the answer arrives later through `answer`.
  struct Pending {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool ok = false;
    Json value;
  };
  std::shared_ptr<Pending> start(std::string command, std::variant<Json, Bytes> payload,
                                 std::optional<Bytes> body = std::nullopt);
  std::pair<bool, Json> wait(const std::shared_ptr<Pending>& pending, std::chrono::milliseconds timeout);

  // Listens to an event as the page would; every delivery is recorded.
  void listen(std::string event);
  std::vector<std::pair<std::string, Json>> events();
  std::size_t pump();
  void close_window(std::string label = "main");
  // The application menu last set.
  std::vector<MenuItem> menu();

 private:
  class Recorder;
  std::unique_ptr<AppCore> core_;
  std::unique_ptr<Recorder> recorder_;
};

}  // namespace marglets::shell
