/*
 * Translates page requests into calls on the local model server's manager and turns the resulting
 * status into JSON. Argument and start errors go back as the command's error. Nothing is locked
 * here, since the manager's own locks put starts and stops in order.
 */
#include "local_llm/local_llm.h"

namespace marglets::local_llm {
namespace {

namespace args = shell::args;

LocalLlmManager& manager_of(const shell::AppHandle& app) {
  return app.state<LocalLlmManager>();
}

Result<Json> local_llm_ensure_running(const shell::AppHandle& app, const shell::InvokeRequest& req) {
  const auto model = MARGLETS_TRY(args::required<std::string>(req, "modelFile"));
  // Returns only once the server answers or the start has failed, so the reply already holds the
  // final URL.
  return MARGLETS_TRY(start_local_llm(app, manager_of(app), model)).to_json();
}

Result<Json> local_llm_restart(const shell::AppHandle& app, const shell::InvokeRequest& req) {
  // Without a model, the restart takes the one in the current status, then the last one started,
  // and fails if there is neither.
  const auto model = MARGLETS_TRY(args::optional<std::string>(req, "modelFile"));
  return MARGLETS_TRY(restart_local_llm(app, manager_of(app), model)).to_json();
}

Result<Json> local_llm_status(const shell::AppHandle& app, const shell::InvokeRequest&) {
  return manager_of(app).status().to_json();
}

Result<Json> local_llm_stop(const shell::AppHandle& app, const shell::InvokeRequest&) {
  return stop_local_llm(app, manager_of(app)).to_json();
}

Result<Json> local_llm_resolve_model_file(const shell::AppHandle&, const shell::InvokeRequest& req) {
  const auto model = MARGLETS_TRY(args::optional<std::string>(req, "modelFile"));
  const auto configured = MARGLETS_TRY(args::optional<std::string>(req, "configuredModelFile"));
  return Json(resolve_model_file(model, configured));
}

}  // namespace

void append_local_llm_commands(std::vector<core::Command>& table) {
  // Starts wait for readiness and stops may wait seconds for the child to exit, so these run as
  // tasks; resolving a name only compares strings.
  table.push_back({"local_llm_ensure_running", core::RunMode::Task, local_llm_ensure_running});
  table.push_back({"local_llm_restart", core::RunMode::Task, local_llm_restart});
  table.push_back({"local_llm_status", core::RunMode::Task, local_llm_status});
  table.push_back({"local_llm_stop", core::RunMode::Task, local_llm_stop});
  table.push_back({"local_llm_resolve_model_file", core::RunMode::Inline, local_llm_resolve_model_file});
}

}  // namespace marglets::local_llm
