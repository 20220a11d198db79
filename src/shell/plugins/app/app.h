#pragma once
// What the program says about itself: version, name, identifier.
#include <memory>

#include "shell/app.h"

namespace marglets::shell {

// Commands: version, name, identifier, framework_version, bundle_type, supports_multiple_windows,
// register_listener, remove_listener.
std::unique_ptr<Plugin> app_plugin();

}  // namespace marglets::shell
