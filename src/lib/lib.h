#pragma once
// The composition root: start-up and the lifecycle callbacks of the application.
#include <string>
#include <vector>

#include "shell/app.h"

namespace marglets::lib {

// Builds the application and runs its event loop; returns the process exit status.
int run_app();

void on_run_event(const shell::AppHandle& app, const shell::RunEvent& event);
void on_window_event(const shell::AppHandle& app, const shell::WindowEvent& event);
void on_second_instance(const shell::AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace marglets::lib
