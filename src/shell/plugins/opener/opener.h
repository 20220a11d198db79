#pragma once
// Hands addresses to the desktop's default handler and shows files in the file manager.
#include <memory>

#include "shell/app.h"

namespace marglets::shell {

// Commands: open_url {url} (within the grant's URL scope), reveal_item_in_dir {path} or {paths}.
// Its page script sends clicks on outward links (new-tab links, or with Ctrl/Shift) to open_url.
std::unique_ptr<Plugin> opener_plugin();

}  // namespace marglets::shell
