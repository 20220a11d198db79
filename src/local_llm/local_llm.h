#pragma once
// The local language-model server manager (managed state for the whole run).
#include <mutex>
#include <optional>
#include <string>

#include "base/json.h"
#include "shell/app.h"

namespace marglets::local_llm {

struct LocalLlmStatus {
  std::string status = "idle";  // idle, starting, running, error
  std::optional<std::string> url;
  std::optional<std::string> model_file;
  std::optional<std::string> error;

  Json to_json() const;  // all four keys always present
};

// Used from command tasks, the watchdog and the lifecycle callbacks.
// Lock order: op_mutex_ before state_mutex_. op_mutex_ is held for a whole start or stop;
// state_mutex_ briefly, for each read or change of the fields below it.
class LocalLlmManager {
 public:
  LocalLlmManager() = default;

  LocalLlmStatus status() const;

  std::mutex& op_mutex() { return op_mutex_; }

 private:
  friend LocalLlmStatus stop_local_llm(const shell::AppHandle& app, LocalLlmManager& manager);

  std::mutex op_mutex_;
  mutable std::mutex state_mutex_;  // guards status_ and stopping_
  LocalLlmStatus status_;
  bool stopping_ = false;
};

inline constexpr const char* kStatusChangedEvent = "local-llm:status-changed";

// Stops the server if one runs, records the idle status and emits it.
LocalLlmStatus stop_local_llm(const shell::AppHandle& app, LocalLlmManager& manager);

}  // namespace marglets::local_llm
