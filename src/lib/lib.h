#pragma once
// Start-up, lifecycle callbacks and the services other modules call: the user data folder and the
// programs shipped beside the application.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/app.h"

namespace marglets::lib {

inline constexpr const char* kUserDataDirEnv = "MARGLETS_USER_DATA_DIR";

// Builds the application and runs its event loop; returns the process exit status.
int run_app();

// The user data folder: the trimmed MARGLETS_USER_DATA_DIR when set and not blank, else the
// platform's data folder of the bundle identifier. Computed anew on every call.
Result<std::filesystem::path> resolve_user_data_dir(const shell::AppHandle& app);
// The same rule over given inputs (tests).
Result<std::filesystem::path> resolve_user_data_dir_from(
    const char* env_value, const std::function<Result<std::filesystem::path>()>& platform_dir);

// A program shipped under bin/<platform>/<name> in the resources, then in the source tree.
Result<std::filesystem::path> resolve_sidecar_binary(const shell::AppHandle& app, std::string_view name);
Result<std::filesystem::path> resolve_sidecar_binary_from(std::string_view name,
                                                          const std::optional<std::filesystem::path>& resource_dir,
                                                          const std::optional<std::filesystem::path>& source_dir);

void on_run_event(const shell::AppHandle& app, const shell::RunEvent& event);
void on_window_event(const shell::AppHandle& app, const shell::WindowEvent& event);
void on_second_instance(const shell::AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

// Path to text as the page sees it: bytes that are not UTF-8 become U+FFFD.
std::string path_to_text(const std::filesystem::path& path);

}  // namespace marglets::lib
