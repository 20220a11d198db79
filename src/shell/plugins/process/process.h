#pragma once
// Ending or restarting the program from the page.
#include <memory>

#include "shell/app.h"

namespace marglets::shell {

// Commands: restart (answers, then the program ends and starts again), exit {code?}.
std::unique_ptr<Plugin> process_plugin();

}  // namespace marglets::shell
