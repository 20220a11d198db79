#pragma once
// The setup hook (data folders, stray model servers, the app menu) and the menu's listener.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/app.h"

namespace marglets::lib {

Result<void> setup_app(const shell::AppHandle& app);

// Creates `database`, `entries` and `models/llm` inside the data folder, in that order.
Result<void> create_data_folders(const std::filesystem::path& data_dir);

// Kills (SIGKILL) every process running `program` that no running copy of this program owns; answers how
// many were signalled.
std::size_t reap_stray_servers(const std::filesystem::path& program);

// The application menu bar.
std::vector<shell::MenuItem> app_menu();

// The event a custom menu item sends, if any.
std::optional<std::string_view> menu_event_for(std::string_view item_id);

void forward_menu_event(const shell::AppHandle& app, std::string_view item_id);

}  // namespace marglets::lib
