#pragma once
// Hands addresses to the desktop's default handler and shows files in the file manager.
#include <memory>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace marglets::shell {

// Commands: open_url {url} (within the grant's URL scope), reveal_item_in_dir {path} or {paths}.
std::unique_ptr<Plugin> opener_plugin();

// Web pages and mail addresses: what a click in the page may hand to the desktop.
bool is_outward_link(std::string_view uri);

// A web or mail address the user clicked in the page: the click is the consent, so the grant's URL
// scope (which holds for the page's own calls) does not apply. A failure is only logged.
void open_clicked_link(const std::string& url);

}  // namespace marglets::shell
