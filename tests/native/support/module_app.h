#pragma once
// A headless application that offers only the commands of the modules under test, run through the same
// dispatch as the program's whole table, so a module's suite links that module and what lies below it.
#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "core/command.h"
#include "shell/headless.h"

namespace marglets::testing {

using AppendCommands = void (*)(std::vector<core::Command>&);

// The commands the modules append, in that order.
inline std::vector<core::Command> module_commands(std::initializer_list<AppendCommands> modules) {
  std::vector<core::Command> table;
  for (AppendCommands append : modules) append(table);
  return table;
}

// `prepare` adds the managed states and handlers the commands need before the application is built.
inline std::unique_ptr<shell::HeadlessApp> make_module_app(std::initializer_list<AppendCommands> modules,
                                                           std::function<void(shell::Builder&)> prepare = {}) {
  shell::Builder builder(std::make_shared<shell::Runtime>(2));
  if (prepare) prepare(builder);
  builder.invoke_handler([table = module_commands(modules)](const shell::AppHandle& app, shell::InvokeRequest& req) {
    return core::dispatch(table, app, req);
  });
  shell::AppConfig config;
  config.window.label = "main";
  config.product_name = "Marglets";
  config.website = "https://marglets.example";
  config.grant = {{"event", {"listen", "unlisten", "emit"}, {}}};
  return builder.build_headless(std::move(config));
}

}  // namespace marglets::testing
