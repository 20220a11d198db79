#include "local_llm/local_llm.h"

namespace marglets::local_llm {
namespace {
Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
}  // namespace

Json LocalLlmStatus::to_json() const {
  Json out = Json::object();
  out["status"] = status;
  out["url"] = optional_text(url);
  out["modelFile"] = optional_text(model_file);
  out["error"] = optional_text(error);
  return out;
}

LocalLlmStatus LocalLlmManager::status() const {
  std::lock_guard lock(state_mutex_);
  return status_;
}

LocalLlmStatus stop_local_llm(const shell::AppHandle& app, LocalLlmManager& manager) {
  std::lock_guard op(manager.op_mutex_);
  LocalLlmStatus idle;
  {
    std::lock_guard state(manager.state_mutex_);
    manager.stopping_ = true;
    manager.status_ = idle;
  }
  app.emit(kStatusChangedEvent, idle.to_json());
  return idle;
}

}  // namespace marglets::local_llm
