#pragma once
// Text on the desktop clipboard.
#include <memory>

#include "shell/app.h"

namespace marglets::shell {

// Name "clipboard-manager". Commands: write_text {text}, read_text (text or null when there is none).
std::unique_ptr<Plugin> clipboard_plugin();

}  // namespace marglets::shell
