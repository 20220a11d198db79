#pragma once
// The main window's state for the page: size, position, flags, title and light or dark theme.
#include <functional>
#include <memory>
#include <string_view>

#include "shell/app.h"

typedef struct _GtkWindow GtkWindow;

namespace marglets::shell {

// Main thread: the window with that label, or null. The default asks the running application.
using WindowLookup = std::function<GtkWindow*(const AppHandle&, std::string_view label)>;

// Commands take an optional {label} (default: the configured main window). Sizes and positions are
// in physical pixels (logical size times scale_factor). Without a window they fail "window not found".
std::unique_ptr<Plugin> window_plugin(WindowLookup lookup = {});

}  // namespace marglets::shell
