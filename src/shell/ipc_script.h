#pragma once
#include <string>
#include <string_view>

namespace marglets::shell {
// The page side of the command bridge, placed in the app's page before any of its scripts.
// `media_json` is the loopback media server as JSON ({"origin","token"}) or "null".
std::string ipc_init_script(std::string_view media_json);
}  // namespace marglets::shell
