#pragma once
// The program's command table and the handler the shell offers every non-plugin request to.
#include <span>

#include "core/command.h"
#include "shell/app.h"

namespace marglets::lib {

// Every command of every module, each once.
std::span<const core::Command> command_table();

// True when the name is one of the table's (matched exactly) and the request was taken.
bool dispatch_command(const shell::AppHandle& app, shell::InvokeRequest& request);

}  // namespace marglets::lib
