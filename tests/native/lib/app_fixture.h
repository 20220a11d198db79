/*
 * Builds an application without a window from the program's own dispatcher, setup hook and
 * window-event handler. Each call creates fresh managers, so one test's model server or download
 * state does not reach the next.
 */
#pragma once
// A headless application wired as run_app wires the real one (grant of the event module only).
#include <memory>

#include "core/chosen_paths.h"
#include "core/paths.h"
#include "lib/dispatch.h"
#include "lib/lib.h"
#include "lib/setup.h"
#include "local_llm/local_llm.h"
#include "model_downloads/model_downloads.h"
#include "shell/headless.h"

namespace marglets::testing {

inline std::unique_ptr<shell::HeadlessApp> make_lib_app() {
  shell::Builder builder(std::make_shared<shell::Runtime>(2));
  builder.manage(std::make_shared<local_llm::LocalLlmManager>())
      .manage(std::make_shared<model_downloads::DownloadRegistry>())
      .manage(std::make_shared<core::ChosenPaths>());
  builder.invoke_handler(lib::dispatch_command).setup(lib::setup_app).on_window_event(lib::on_window_event);
  shell::AppConfig config;
  config.window.label = "main";
  config.product_name = "Marglets";
  config.website = "https://marglets.example";
  // Tests call program commands such as user_data_dir on this application with success, although
  // the grant names just the event module.
  config.grant = {{"event", {"listen", "unlisten", "emit"}, {}}};
  return builder.build_headless(std::move(config));
}

}  // namespace marglets::testing
