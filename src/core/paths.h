#pragma once
// Where the program's files are: the user data folder and the folders inside it, and the programs shipped
// beside the application. Safe from any thread; nothing here creates a folder.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/app.h"

namespace marglets::core {

inline constexpr const char* kUserDataDirEnv = "MARGLETS_USER_DATA_DIR";

// The user data folder: the trimmed MARGLETS_USER_DATA_DIR when set and not blank, else the platform's data
// folder of the bundle identifier. Computed anew on every call.
Result<std::filesystem::path> resolve_user_data_dir(const shell::AppHandle& app);
// The same rule over given inputs (tests).
Result<std::filesystem::path> resolve_user_data_dir_from(
    const char* env_value, const std::function<Result<std::filesystem::path>()>& platform_dir);

// The folders and the database file inside the user data folder.
inline constexpr std::string_view kDatabaseFolder = "database";
inline constexpr std::string_view kDatabaseFileName = "app.db";
inline constexpr std::string_view kEntriesFolder = "entries";
inline constexpr std::string_view kModelsFolder = "models";
inline constexpr std::string_view kLlmModelsFolder = "llm";  // inside the models folder

inline std::filesystem::path database_dir(const std::filesystem::path& data_dir) {
  return data_dir / kDatabaseFolder;
}
inline std::filesystem::path entries_dir(const std::filesystem::path& data_dir) {
  return data_dir / kEntriesFolder;
}
inline std::filesystem::path models_dir(const std::filesystem::path& data_dir) {
  return data_dir / kModelsFolder;
}
inline std::filesystem::path llm_models_dir(const std::filesystem::path& data_dir) {
  return models_dir(data_dir) / kLlmModelsFolder;
}

// A program shipped under bin/<platform>/<name> in the resources, then in the source tree (development
// builds only).
Result<std::filesystem::path> resolve_sidecar_binary(const shell::AppHandle& app, std::string_view name);
Result<std::filesystem::path> resolve_sidecar_binary_from(std::string_view name,
                                                          const std::optional<std::filesystem::path>& resource_dir,
                                                          const std::optional<std::filesystem::path>& source_dir);

// Path to text as the page sees it: bytes that are not UTF-8 become U+FFFD.
std::string path_to_text(const std::filesystem::path& path);

}  // namespace marglets::core
