#include "lib/lib.h"
#include "local_llm/local_llm.h"

namespace marglets::lib {

void on_run_event(const shell::AppHandle& app, const shell::RunEvent& event) {
  if (event.kind != shell::RunEventKind::Exit) return;
  // The process must not end while the model server it started still runs.
  local_llm::stop_local_llm(app, app.state<local_llm::LocalLlmManager>());
}

void on_window_event(const shell::AppHandle& app, const shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::Destroyed) return;
  app.runtime().spawn([app] { local_llm::stop_local_llm(app, app.state<local_llm::LocalLlmManager>()); });
}

void on_second_instance(const shell::AppHandle& app, const std::vector<std::string>&, const std::string&) {
  app.focus_window("main");
}

}  // namespace marglets::lib
