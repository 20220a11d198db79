// Figures for starting the local model server (never a pass/fail): the time from local_llm_ensure_running
// to "running" against the same llama-server command started by hand and polled, with the small test
// model. The manager polls every 500 ms, so its figure lands on the first poll tick after the
// server is ready; the by-hand figures show the server's own time (polled every 10 ms) and the same
// command polled at the manager's cadence.
#include <fmt/format.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "core/paths.h"
#include "lib/dispatch.h"
#include "lib/lib.h"
#include "local_llm/internal.h"
#include "local_llm/local_llm.h"
#include "model_downloads/model_downloads.h"
#include "platform/child_process.h"
#include "shell/headless.h"

namespace fs = std::filesystem;
using namespace marglets;
using Clock = std::chrono::steady_clock;

namespace {

// Measures how long a model server takes to become ready, once through the app's command and twice
// through by_hand with different polling intervals. main copies the test model into a temporary
// data folder, builds the app on it and finds the server program that by_hand then starts itself.
// Every round runs the three measurements one after another, each stopping its server before the
// next starts, and the medians are compared at the end. Any failed step ends the program through
// die.
constexpr int kRounds = 7;
constexpr const char* kModel = "gemma-4-E2B-it-Q8_0.gguf";

[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "bench_local_llm: %s\n", text.c_str());
  std::exit(1);
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts its own copy, so the caller's list keeps its order. The list must not be empty; seven
// rounds pick index 3, the middle value.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::unique_ptr<shell::HeadlessApp> make_app() {
  shell::Builder builder(std::make_shared<shell::Runtime>(2));
  builder.manage(std::make_shared<local_llm::LocalLlmManager>())
      .manage(std::make_shared<model_downloads::DownloadRegistry>());
  builder.invoke_handler(lib::dispatch_command);
  shell::AppConfig config;
  config.window.label = "main";
  return builder.build_headless(std::move(config));
}

// The manager's own command line, run by hand from its folder; polled every `interval` until it answers.
double by_hand(const fs::path& program, const fs::path& model, std::chrono::milliseconds interval) {
  // Each run asks for a port of its own and passes the same number to the server and to the
  // polling below.
  const auto port = local_llm::choose_port();
  if (!port) die(port.error());
  const std::vector<std::string> args = {
      "--model",    model.string(), "--host",     "127.0.0.1", "--port",         std::to_string(*port),
      "--ctx-size", "16384",        "--parallel", "1",         "--n-gpu-layers", "999",
      "--jinja",    "--no-webui"};
  // Taken before the spawn, so the figure includes launching the process.
  const auto start = Clock::now();
  auto child =
      platform::ChildProcess::spawn(program, args, {.kill_on_drop = true, .working_dir = program.parent_path()});
  if (!child) die(child.error());
  for (;;) {
    auto code = local_llm::http_get_status(*port, "/v1/models", std::chrono::seconds(2));
    // Any status below 500 counts as ready, even a 404. No answer yet, or a 503, means another
    // try.
    if (code && *code < 500) break;
    if (ms_since(start) > 180'000) die("the server did not get ready by hand");
    // Readiness shows only at the next poll, so with a 500 ms interval a server ready after 1.2 s
    // is measured at roughly 1.5 s.
    std::this_thread::sleep_for(interval);
  }
  // Read before the server is stopped, so shutting down isn't counted; the wait below then sees
  // the process gone before the next run.
  const double took = ms_since(start);
  (void)child->kill(SIGTERM);
  (void)child->wait();
  return took;
}

}  // namespace

int main() {
  // An empty variable is treated like an unset one and falls back to the default folder.
  const char* models_env = std::getenv("MARGLETS_TEST_MODELS_DIR");
  const fs::path source_model =
      fs::path(models_env != nullptr && *models_env != '\0' ? models_env : MARGLETS_DEFAULT_TEST_MODELS_DIR) /
      "llama-test.gguf";
  if (!fs::is_regular_file(source_model)) die(source_model.string() + " is missing: run scripts/test-models");

  std::string pattern = (fs::temp_directory_path() / "marglets-bench-llm-XXXXXX").string();
  const fs::path data = ::mkdtemp(pattern.data());
  ::setenv(core::kUserDataDirEnv, data.c_str(), 1);
  // The test model is stored under the name kModel, which the command receives as modelFile, while
  // by_hand gets the full path to the same copy.
  const fs::path model = data / "models" / "llm" / kModel;
  fs::create_directories(model.parent_path());
  fs::copy_file(source_model, model);

  // Built after the data folder variable is set and the model is in place.
  auto app = make_app();
  const auto program = core::resolve_sidecar_binary(app->handle(), "llama/llama-server");
  if (!program) die(program.error() + " Run scripts/sidecars.");

  std::vector<double> managed, tight, cadence;
  // Taking all three figures in each round spreads slow changes in machine load over the three
  // lists instead of one.
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    const auto [ok, status] =
        app->invoke("local_llm_ensure_running", Json{{"modelFile", kModel}}, std::chrono::seconds(200));
    if (!ok || status["status"] != "running") die("ensure failed: " + status.dump());
    // Recorded before the stop command, which is therefore not part of the figure.
    managed.push_back(ms_since(start));
    app->invoke("local_llm_stop", Json::object(), std::chrono::seconds(30));

    tight.push_back(by_hand(*program, model, std::chrono::milliseconds(10)));
    cadence.push_back(by_hand(*program, model, std::chrono::milliseconds(500)));
  }
  // The app goes first, since its data folder is deleted next.
  app.reset();
  fs::remove_all(data);

  const double m = median(managed), t = median(tight), c = median(cadence);
  std::printf("local model server start, test model, median of %d rounds\n", kRounds);
  std::printf("  local_llm_ensure_running -> running  %8.1f ms\n", m);
  std::printf("  by hand, polled every 10 ms          %8.1f ms\n", t);
  std::printf("  by hand, polled every 500 ms         %8.1f ms\n", c);
  // A ratio of times, so above 1 the managed start is slower: 600 ms against 400 ms prints 1.50.
  std::printf("  ratio managed / by hand (10 ms)      %8.2f\n", m / t);
  std::printf("  ratio managed / by hand (500 ms)     %8.2f\n", m / c);
  return 0;
}
