#pragma once
// The local language-model server: one llama-server child on the loopback interface, started on demand,
// watched and restarted after a crash, stopped on request and at exit. Status changes go to the page as
// "local-llm:status-changed".
#include <sys/types.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "core/command.h"
#include "shell/app.h"

namespace marglets::local_llm {

inline constexpr std::string_view kLogTarget = "marglets_lib::local_llm";
inline constexpr const char* kStatusChangedEvent = "local-llm:status-changed";

// The only model files the server is started with, each with its context size; the first is the default.
struct LocalModel {
  std::string_view file;
  std::string_view ctx_size;  // the --ctx-size text
};
inline constexpr std::array<LocalModel, 2> kLocalModels = {{
    {"gemma-4-E4B-it-Q4_K_M.gguf", "65536"},
    {"gemma-4-E2B-it-Q8_0.gguf", "16384"},
}};
inline constexpr std::string_view kDefaultLocalModel = kLocalModels[0].file;
// The context size of a file outside the list.
inline constexpr std::string_view kFallbackCtxSize = "12288";
inline constexpr std::uint16_t kPreferredPort = 11435;

// Exact, case-sensitive match against the files of kLocalModels.
bool is_supported_model(std::string_view name);
// The --ctx-size text for a model file.
std::string_view ctx_size_for_model(std::string_view name);
// The requested file when supported, else the configured one when supported, else the default.
std::string resolve_model_file(const std::optional<std::string>& model_file,
                               const std::optional<std::string>& configured_model_file);

struct LocalLlmStatus {
  std::string status = "idle";  // idle, starting, running, error
  std::optional<std::string> url;
  std::optional<std::string> model_file;
  std::optional<std::string> error;

  Json to_json() const;  // all four keys always present, in the order status, url, modelFile, error
};

struct LocalLlmOptions {
  // The readiness poll gives up after this long.
  std::chrono::milliseconds ready_timeout{std::chrono::seconds(180)};
  // The server program; the shipped llama/llama-server when empty (tests put stand-ins here).
  std::function<Result<std::filesystem::path>(const shell::AppHandle&)> resolve_server;
};

struct ManagerShared;  // the locks and the state; shared with watchdogs and restart tasks

// Managed state for the whole run. Used from command tasks, watchdogs, restart tasks and the lifecycle
// callbacks; the locks and their order are described at ManagerShared.
class LocalLlmManager {
 public:
  explicit LocalLlmManager(LocalLlmOptions options = {});
  ~LocalLlmManager();
  LocalLlmManager(const LocalLlmManager&) = delete;
  LocalLlmManager& operator=(const LocalLlmManager&) = delete;

  // A copy of the current status (takes the state lock alone).
  LocalLlmStatus status() const;
  // The process id of the server held now, if any.
  std::optional<pid_t> server_pid() const;

  const std::shared_ptr<ManagerShared>& shared() const { return shared_; }

 private:
  std::shared_ptr<ManagerShared> shared_;
};

// Starts the server for `model` (or returns the running status when that model already runs) and waits
// until it answers. Blocks for up to the readiness limit; serialised with stops by the operation lock.
Result<LocalLlmStatus> start_local_llm(const shell::AppHandle& app, LocalLlmManager& manager, const std::string& model);

// Stops the server if one runs, records the idle status and emits it.
LocalLlmStatus stop_local_llm(const shell::AppHandle& app, LocalLlmManager& manager);

// Stops, then starts the given model, else the status's model, else the last one started.
Result<LocalLlmStatus> restart_local_llm(const shell::AppHandle& app, LocalLlmManager& manager,
                                         const std::optional<std::string>& model);

// local_llm_ensure_running, local_llm_restart, local_llm_status, local_llm_stop,
// local_llm_resolve_model_file.
void append_local_llm_commands(std::vector<core::Command>& table);

}  // namespace marglets::local_llm
