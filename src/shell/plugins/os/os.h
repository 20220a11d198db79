#pragma once
// Facts about the operating system the program runs on.
#include <memory>

#include "shell/app.h"

namespace marglets::shell {

// Commands: platform, arch, version (kernel release), hostname, family, os_type, locale.
std::unique_ptr<Plugin> os_plugin();

}  // namespace marglets::shell
