/*
 * Answers the page's questions about its surroundings: where the data lives, whether it can be
 * written, where the logs are and how much memory the machine has. Each handler works the answer
 * out afresh on every call and keeps no state. Failures to resolve or open a folder travel back as
 * the command's error, whereas missing write permission is an ordinary false.
 */
#include "lib/system_commands.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/paths.h"
#include "platform/file_manager.h"
#include "platform/fs.h"
#include "platform/memory.h"

namespace marglets::lib {
namespace {

Result<Json> user_data_dir(const shell::AppHandle& app, const shell::InvokeRequest&) {
  auto dir = MARGLETS_TRY(core::resolve_user_data_dir(app));
  return Json(core::path_to_text(dir));
}

// Whether the program can write its data: the database folder, the database and the entries folder.
// A missing database is fine (it is created in a writable folder).
Result<Json> data_folder_writable(const shell::AppHandle& app, const shell::InvokeRequest&) {
  const auto dir = MARGLETS_TRY(core::resolve_user_data_dir(app));
  const auto database = core::database_dir(dir) / core::kDatabaseFileName;
  std::error_code ec;
  // With an error code, exists() returns false instead of throwing, so a database path that cannot
  // be examined counts as missing and the folder checks decide.
  const bool database_ok = !std::filesystem::exists(database, ec) || ::access(database.c_str(), W_OK) == 0;
  return Json(database_ok && ::access(core::database_dir(dir).c_str(), W_OK) == 0 &&
              ::access(core::entries_dir(dir).c_str(), W_OK) == 0);
}

Result<Json> app_show_logs_in_finder(const shell::AppHandle& app, const shell::InvokeRequest&) {
  auto dir = app.app_log_dir();
  if (!dir) return fail(fmt::format("Failed to resolve log dir: {}", dir.error()));
  // Created first so that there is a folder to reveal even if no log has been written yet.
  MARGLETS_TRY(platform::create_dir_all(*dir));
  const std::string text = core::path_to_text(*dir);
  MARGLETS_TRY(platform::reveal_in_file_manager(*dir));
  return Json(text);
}

Result<Json> system_get_memory_gb(const shell::AppHandle&, const shell::InvokeRequest&) {
  return Json(bytes_to_gib(platform::total_memory_bytes()));
}

Result<Json> system_get_free_memory_gb(const shell::AppHandle&, const shell::InvokeRequest&) {
  return Json(bytes_to_gib(platform::available_memory_bytes()));
}

}  // namespace

double bytes_to_gib(std::optional<std::uint64_t> bytes) {
  // Scaling by a power of two adds no rounding: 1610612736 bytes give exactly 1.5.
  return static_cast<double>(bytes.value_or(0)) * 9.313225746154785e-10;  // 2^-30
}

void append_system_commands(std::vector<core::Command>& table) {
  table.push_back({"user_data_dir", core::RunMode::Inline, user_data_dir});
  table.push_back({"data_folder_writable", core::RunMode::Inline, data_folder_writable});
  table.push_back({"app_show_logs_in_finder", core::RunMode::Inline, app_show_logs_in_finder});
  table.push_back({"system_get_memory_gb", core::RunMode::Inline, system_get_memory_gb});
  table.push_back({"system_get_free_memory_gb", core::RunMode::Inline, system_get_free_memory_gb});
}

}  // namespace marglets::lib
