#include "local_llm/local_llm.h"

#include <fmt/format.h>
#include <signal.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "core/paths.h"
#include "local_llm/internal.h"
#include "shell/log.h"

namespace marglets::local_llm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kWatchdogInterval = 300ms;
constexpr auto kPollInterval = 500ms;
constexpr auto kRequestTimeout = 2s;
constexpr auto kTermGrace = 5s;
constexpr auto kRestartWindow = 60s;
constexpr std::size_t kMaxRestartsInWindow = 2;

Json optional_text(const std::optional<std::string>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// Called with the state lock held, so events leave in the order of the changes.
void emit_local_llm_status(const shell::AppHandle& app, const LocalLlmStatus& status) {
  app.emit(kStatusChangedEvent, status.to_json());
}

LocalLlmStatus make_status(std::string status, std::optional<std::string> url, std::optional<std::string> model_file,
                           std::optional<std::string> error) {
  return LocalLlmStatus{std::move(status), std::move(url), std::move(model_file), std::move(error)};
}

Result<fs::path> resolve_server(const ManagerShared& shared, const shell::AppHandle& app) {
  if (shared.options.resolve_server) return shared.options.resolve_server(app);
  return core::resolve_sidecar_binary(app, "llama/llama-server");
}

// The one-shot exit report from a child's watchdog to the readiness poll of the same start.
struct ExitReport {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<std::string> message;  // guarded by mutex
  bool sender_gone = false;            // guarded by mutex
};

class ExitSender {
 public:
  explicit ExitSender(std::shared_ptr<ExitReport> report) : report_(std::move(report)) {}
  ~ExitSender() {
    {
      std::lock_guard lock(report_->mutex);
      report_->sender_gone = true;
    }
    report_->cv.notify_all();
  }
  ExitSender(const ExitSender&) = delete;
  ExitSender& operator=(const ExitSender&) = delete;

  void send(std::string message) {
    {
      std::lock_guard lock(report_->mutex);
      report_->message = std::move(message);
    }
    report_->cv.notify_all();
  }

 private:
  std::shared_ptr<ExitReport> report_;
};

struct WatchdogContext {
  WatchdogContext(std::shared_ptr<ManagerShared> s, shell::AppHandle a, std::string m, std::optional<pid_t> p,
                  std::shared_ptr<ExitReport> r)
      : shared(std::move(s)), app(a), model(std::move(m)), pid(p), report(std::move(r)) {}

  std::shared_ptr<ManagerShared> shared;
  shell::AppHandle app;
  std::string model;
  std::optional<pid_t> pid;
  ExitSender report;
};

// Reads one output stream of the child to its end, line by line, into the log.
void forward_llm_output(platform::UniqueFd& fd, bool is_stderr) {
  platform::LineReader reader(fd.get(), 8192);
  for (;;) {
    auto line = reader.next();
    if (!line || !*line) return;
    const std::string& text = **line;
    if (is_stderr && text.find("error") != std::string::npos) {
      shell::log::error(kLogTarget, "[Local LLM] {}", text);
    } else {
      shell::log::info(kLogTarget, "[Local LLM] {}", text);
    }
  }
}

void start_forwarding(const shell::AppHandle& app, platform::UniqueFd fd, bool is_stderr) {
  if (!fd) return;
  auto owned = std::make_shared<platform::UniqueFd>(std::move(fd));
  app.runtime().spawn([owned, is_stderr] { forward_llm_output(*owned, is_stderr); });
}

Result<LocalLlmStatus> start_impl(const std::shared_ptr<ManagerShared>& shared, const shell::AppHandle& app,
                                  const std::string& model, std::optional<std::uint64_t> restart_epoch);

void restart_local_llm_task(const std::shared_ptr<ManagerShared>& shared, const shell::AppHandle& app,
                            std::string model, std::uint64_t epoch) {
  app.runtime().spawn([shared, app, model = std::move(model), epoch] {
    auto started = start_impl(shared, app, model, epoch);
    if (!started) shell::log::error(kLogTarget, "[Local LLM] restart failed: {}", started.error());
  });
}

// One per started child: notices its unexpected exit, reports it and grants restarts.
void watch_local_llm(WatchdogContext& ctx) {
  auto& shared = *ctx.shared;
  for (;;) {
    std::this_thread::sleep_for(kWatchdogInterval);
    std::string message;
    bool granted = false;
    std::optional<std::string> last_model;
    std::uint64_t epoch = 0;
    {
      std::lock_guard lock(shared.state_lock);
      auto& state = shared.state;
      if (!state.child) return;
      const pid_t held_pid = state.child->pid();
      const std::optional<pid_t> held = held_pid > 0 ? std::optional<pid_t>(held_pid) : std::nullopt;
      if (held != ctx.pid) return;  // replaced by another child
      auto exited = state.child->try_wait();
      if (!exited) return;
      if (!*exited) continue;
      const platform::ExitStatus status = **exited;
      state.child.reset();  // already reaped
      if (state.stopping) return;

      message = fmt::format("Local LLM worker exited with code {}", status.describe());
      state.status = make_status("error", std::nullopt, ctx.model, message);
      emit_local_llm_status(ctx.app, state.status);

      const auto now = Clock::now();
      std::erase_if(state.restart_times, [&](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::seconds>(now - t) >= kRestartWindow;
      });
      if (state.restart_times.size() < kMaxRestartsInWindow) {
        state.restart_times.push_back(now);
        granted = true;
      }
      last_model = state.last_model_file;
      epoch = state.epoch;
    }
    ctx.report.send(message);
    if (granted && last_model) restart_local_llm_task(ctx.shared, ctx.app, *last_model, epoch);
    return;
  }
}

// Called with op_lock held: stops the held child (SIGTERM, then SIGKILL after 5 s) and records "idle".
LocalLlmStatus shutdown_llm_child(ManagerShared& shared, const shell::AppHandle& app) {
  std::optional<platform::ChildProcess> child;
  {
    std::lock_guard lock(shared.state_lock);
    shared.state.stopping = true;
    child = std::exchange(shared.state.child, std::nullopt);
  }
  if (child) {
    (void)child->kill(SIGTERM);
    const auto deadline = Clock::now() + kTermGrace;
    for (;;) {
      auto exited = child->try_wait();
      if (!exited || *exited) break;
      if (Clock::now() >= deadline) {
        (void)child->kill(SIGKILL);
        (void)child->wait();
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    child.reset();
  }
  std::lock_guard lock(shared.state_lock);
  shared.state.stopping = false;
  shared.state.status = LocalLlmStatus{};
  emit_local_llm_status(app, shared.state.status);
  return shared.state.status;
}

// Waits for the server at `port` to answer below 500, the child's exit report or the time limit.
// Returns the failure message, or nothing when ready. An answer counts only when our child holds the
// listening socket: between the port check and the child's bind another program may have taken the
// port, and the page must not be sent to it (the child then fails to bind, and its exit ends the start).
std::optional<std::string> wait_until_ready(const ManagerShared& shared, std::uint16_t port, pid_t pid,
                                            ExitReport& report) {
  const auto poll_start = Clock::now();
  bool watching_report = true;
  for (;;) {
    if (watching_report) {
      std::lock_guard lock(report.mutex);
      if (report.message) return *report.message;
      if (report.sender_gone) watching_report = false;
    }
    if (Clock::now() - poll_start > shared.options.ready_timeout) {
      return std::string("Timed out while starting local llama.cpp server");
    }
    auto code = http_get_status(port, "/v1/models", kRequestTimeout);
    if (code && *code < 500) {
      const auto ours = listens_on(pid, port);
      if (!ours || *ours) return std::nullopt;  // unreadable /proc: trust the answer as before
    }
    // The sleep between polls ends early when the child's exit is reported.
    std::unique_lock lock(report.mutex);
    report.cv.wait_for(lock, kPollInterval, [&] { return report.message.has_value(); });
  }
}

// The model file of a start: absolute (the server runs in its own folder, and the data folder may be given
// relative), a regular file and not empty.
Result<fs::path> find_model_file(const shell::AppHandle& app, const std::string& model) {
  const fs::path dir = core::llm_models_dir(MARGLETS_TRY(core::resolve_user_data_dir(app)));
  std::error_code ec;
  fs::path model_path = fs::absolute(dir / model, ec);
  if (ec) model_path = dir / model;
  const auto st = fs::status(model_path, ec);
  const bool present = !ec && fs::is_regular_file(st) && fs::file_size(model_path, ec) > 0 && !ec;
  if (!present) return fail(fmt::format("Local model not found: {}", model));
  return model_path;
}

// llama-server's command line for one model on one loopback port.
std::vector<std::string> server_args(const fs::path& model_path, std::string_view model, std::uint16_t port) {
  return {
      "--model",        model_path.string(),
      "--host",         "127.0.0.1",
      "--port",         std::to_string(port),
      "--ctx-size",     std::string(ctx_size_for_model(model)),
      "--parallel",     "1",
      "--n-gpu-layers", "999",
      "--jinja",        "--no-webui",
  };
}

struct SpawnedServer {
  pid_t pid = 0;
  std::shared_ptr<ExitReport> report;  // the watchdog's word when the child exits
};

// Starts the server from the spawner thread with its output forwarded to the log, makes it the held child
// (a child held before is killed) and starts its watchdog.
Result<SpawnedServer> spawn_and_watch(const std::shared_ptr<ManagerShared>& shared_ptr, const shell::AppHandle& app,
                                      const fs::path& program, const std::vector<std::string>& args,
                                      const std::string& model) {
  auto& shared = *shared_ptr;
  const fs::path folder = program.has_parent_path() ? program.parent_path() : fs::path(".");
  auto spawned = shared.spawner.spawn(program, args,
                                      {.out = platform::Stdio::Pipe,
                                       .err = platform::Stdio::Pipe,
                                       .kill_on_drop = true,
                                       .working_dir = folder,
                                       .inherit_stdin = true,
                                       .parent_death_signal = SIGKILL});
  if (!spawned) return fail(fmt::format("Failed to spawn llama-server: {}", spawned.error()));

  start_forwarding(app, std::move(spawned->stdout_pipe()), /*is_stderr=*/false);
  start_forwarding(app, std::move(spawned->stderr_pipe()), /*is_stderr=*/true);
  SpawnedServer server{spawned->pid(), std::make_shared<ExitReport>()};

  std::optional<platform::ChildProcess> replaced;
  {
    std::lock_guard lock(shared.state_lock);
    replaced = std::exchange(shared.state.child, std::move(*spawned));
  }
  replaced.reset();  // killed on drop, outside the lock
  auto watchdog = std::make_shared<WatchdogContext>(
      shared_ptr, app, model, server.pid > 0 ? std::optional<pid_t>(server.pid) : std::nullopt, server.report);
  app.runtime().spawn([watchdog] { watch_local_llm(*watchdog); });
  return server;
}

// Records a status and sends it to the page.
void set_status(ManagerShared& shared, const shell::AppHandle& app, LocalLlmStatus status) {
  std::lock_guard lock(shared.state_lock);
  shared.state.status = std::move(status);
  emit_local_llm_status(app, shared.state.status);
}

// The error status of a start that failed; the model it was for stays.
Result<LocalLlmStatus> record_start_failure(ManagerShared& shared, const shell::AppHandle& app, std::string text) {
  std::lock_guard lock(shared.state_lock);
  shared.state.status.status = "error";
  shared.state.status.url.reset();
  shared.state.status.error = text;
  emit_local_llm_status(app, shared.state.status);
  return fail(std::move(text));
}

// Called with op_lock held. A restart granted before the latest stop or start is dropped.
bool restart_is_stale(ManagerShared& shared, std::optional<std::uint64_t> restart_epoch) {
  if (!restart_epoch) return false;
  std::lock_guard lock(shared.state_lock);
  return shared.state.epoch != *restart_epoch;
}

// Called with op_lock held: the status when that model already runs; otherwise any held child is stopped.
std::optional<LocalLlmStatus> already_running(ManagerShared& shared, const shell::AppHandle& app,
                                              const std::string& model) {
  bool child_held = false;
  {
    std::lock_guard lock(shared.state_lock);
    const auto& status = shared.state.status;
    if (status.status == "running" && status.url && status.model_file && *status.model_file == model) return status;
    child_held = shared.state.child.has_value();
  }
  if (child_held) (void)shutdown_llm_child(shared, app);
  return std::nullopt;
}

// One start, serialised with stops by the operation lock: model check, the server's command line, then spawn,
// watch and wait for it to answer.
Result<LocalLlmStatus> start_impl(const std::shared_ptr<ManagerShared>& shared_ptr, const shell::AppHandle& app,
                                  const std::string& model, std::optional<std::uint64_t> restart_epoch) {
  auto& shared = *shared_ptr;
  std::unique_lock op(shared.op_lock);

  if (restart_is_stale(shared, restart_epoch)) {
    shell::log::info(kLogTarget, "[Local LLM] restart dropped: the server was stopped or started since");
    std::lock_guard lock(shared.state_lock);
    return shared.state.status;
  }
  if (!is_supported_model(model)) {
    const std::string text = fmt::format("Unsupported local LLM model: {}", model);
    set_status(shared, app, make_status("error", std::nullopt, model, text));
    return fail(text);
  }
  if (auto running = already_running(shared, app, model)) return *running;

  {
    std::lock_guard lock(shared.state_lock);
    shared.state.last_model_file = model;
    ++shared.state.epoch;
  }
  set_status(shared, app, make_status("starting", std::nullopt, model, std::nullopt));

  auto model_path = find_model_file(app, model);
  if (!model_path) return record_start_failure(shared, app, model_path.error());
  auto program = resolve_server(shared, app);
  if (!program) return record_start_failure(shared, app, program.error());
  auto port = choose_port();
  if (!port) return record_start_failure(shared, app, port.error());

  shell::log::info(kLogTarget, "Starting llama.cpp server for {} on port {}", model, *port);
  auto server = spawn_and_watch(shared_ptr, app, *program, server_args(*model_path, model, *port), model);
  if (!server) return record_start_failure(shared, app, server.error());

  if (auto failure = wait_until_ready(shared, *port, server->pid, *server->report)) {
    (void)shutdown_llm_child(shared, app);
    std::lock_guard lock(shared.state_lock);
    shared.state.status.status = "error";
    shared.state.status.error = *failure;
    emit_local_llm_status(app, shared.state.status);
    return fail(*failure);
  }
  set_status(shared, app, make_status("running", fmt::format("http://127.0.0.1:{}/v1", *port), model, std::nullopt));
  std::lock_guard lock(shared.state_lock);
  return shared.state.status;
}

}  // namespace

bool is_supported_model(std::string_view name) {
  return std::ranges::find(kLocalModels, name, &LocalModel::file) != kLocalModels.end();
}

std::string_view ctx_size_for_model(std::string_view name) {
  const auto it = std::ranges::find(kLocalModels, name, &LocalModel::file);
  return it != kLocalModels.end() ? it->ctx_size : kFallbackCtxSize;
}

std::string resolve_model_file(const std::optional<std::string>& model_file,
                               const std::optional<std::string>& configured_model_file) {
  if (model_file && is_supported_model(*model_file)) return *model_file;
  if (configured_model_file && is_supported_model(*configured_model_file)) return *configured_model_file;
  return std::string(kDefaultLocalModel);
}

Json LocalLlmStatus::to_json() const {
  Json out = Json::object();
  out["status"] = status;
  out["url"] = optional_text(url);
  out["modelFile"] = optional_text(model_file);
  out["error"] = optional_text(error);
  return out;
}

LocalLlmManager::LocalLlmManager(LocalLlmOptions options)
    : shared_(std::make_shared<ManagerShared>(std::move(options))) {}

LocalLlmManager::~LocalLlmManager() {
  // Normally stopped at exit already; a child still held now is killed rather than left behind.
  std::optional<platform::ChildProcess> child;
  {
    std::lock_guard lock(shared_->state_lock);
    child = std::exchange(shared_->state.child, std::nullopt);
  }
}

LocalLlmStatus LocalLlmManager::status() const {
  std::lock_guard lock(shared_->state_lock);
  return shared_->state.status;
}

std::optional<pid_t> LocalLlmManager::server_pid() const {
  std::lock_guard lock(shared_->state_lock);
  if (!shared_->state.child) return std::nullopt;
  return shared_->state.child->pid();
}

Result<LocalLlmStatus> start_local_llm(const shell::AppHandle& app, LocalLlmManager& manager,
                                       const std::string& model) {
  return start_impl(manager.shared(), app, model, std::nullopt);
}

LocalLlmStatus stop_local_llm(const shell::AppHandle& app, LocalLlmManager& manager) {
  auto& shared = *manager.shared();
  std::lock_guard op(shared.op_lock);
  {
    std::lock_guard lock(shared.state_lock);
    ++shared.state.epoch;  // a restart granted before this stop must not bring the server back
  }
  return shutdown_llm_child(shared, app);
}

Result<LocalLlmStatus> restart_local_llm(const shell::AppHandle& app, LocalLlmManager& manager,
                                         const std::optional<std::string>& model) {
  std::string chosen;
  {
    auto& shared = *manager.shared();
    std::lock_guard lock(shared.state_lock);
    if (model) {
      chosen = *model;
    } else if (shared.state.status.model_file) {
      chosen = *shared.state.status.model_file;
    } else if (shared.state.last_model_file) {
      chosen = *shared.state.last_model_file;
    } else {
      return fail("No local LLM model selected");
    }
  }
  (void)stop_local_llm(app, manager);
  return start_local_llm(app, manager, chosen);
}

}  // namespace marglets::local_llm
