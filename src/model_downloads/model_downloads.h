#pragma once
// Model files and their downloads: where speech and language models live, how their names are
// checked, the resumable download with its host allow-list, and the models_* commands.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "core/command.h"
#include "shell/app.h"

namespace marglets::model_downloads {

inline constexpr std::string_view kLogTarget = "marglets_lib::model_downloads";
inline constexpr std::string_view kProgressEvent = "models:progress";
inline constexpr std::string_view kWhisperKind = "whisper";
inline constexpr std::string_view kLlmKind = "llm";

// Kept free beyond what a download still needs.
inline constexpr std::uint64_t kDiskMarginBytes = 524'288'000;  // 500 MiB

// ---- Folders and names (safe from any thread; nothing here creates a folder) ----

// The model id must pass files::validate_filename (its text passes through), be longer than 4 bytes
// and fit its kind: "whisper" "ggml-*.bin", "llm" "*.gguf". Otherwise "Unsupported modelId: {}".
Result<void> validate_model_file_name(std::string_view kind, std::string_view model_id);

// <user data>/models, or the error text of resolve_user_data_dir.
Result<std::filesystem::path> models_dir(const shell::AppHandle& app);
// <user data>/models/llm.
Result<std::filesystem::path> llm_models_dir(const shell::AppHandle& app);
// "whisper" -> models_dir, "llm" -> llm_models_dir; "Unknown model kind: {}" otherwise.
Result<std::filesystem::path> model_dir_for_kind(const shell::AppHandle& app, std::string_view kind);

// Creates the folder (and parents), then answers the bytes available to the user on its volume.
// "Failed to create cache dir: {}", "Invalid cache dir path", "statvfs failed".
Result<std::uint64_t> ensure_dir_free_bytes(const std::filesystem::path& dir);

// The disk-space rule of a download: (required - existing, never below 0) + the margin must be free;
// otherwise "Not enough disk space. Need at least {} GB free." with the need in GiB rounded up.
Result<void> check_disk_space(std::uint64_t required_bytes, std::uint64_t existing_bytes, std::uint64_t free_bytes);

// The hosts a download's first URL may name (https only). Build settings; test builds may replace
// them through MARGLETS_TEST_DOWNLOAD_HOSTS.
std::vector<std::string> allowed_download_hosts();

// ---- Speech model files named by path ----

// Whether the page may use `path` as a speech model: it lies inside the models folder, or the user picked
// exactly this path in the open dialog, in this run or (for a model file) in an earlier one. Whether
// anything exists there is not looked at, so the answer tells nothing about other files.
bool speech_model_path_allowed(const shell::AppHandle& app, std::string_view path);

// Keeps the picked paths that name a model file (".bin" or ".gguf") in a record of the user data folder that
// only this hook writes, so a custom speech model chosen once is accepted after a restart too.
void remember_chosen_model_files(const shell::AppHandle& app, const std::vector<std::string>& paths);

// ---- Registry of running downloads ----

// The cancel flags of running downloads by "<kind>:<modelId>". Used by download tasks and the cancel
// command; `mutex_` guards the map and is held only for one insert, look-up or removal. The flags
// themselves are read and set outside it.
class DownloadRegistry {
 public:
  using Flag = std::shared_ptr<std::atomic<bool>>;

  static std::string key(std::string_view kind, std::string_view model_id);

  // A fresh flag under the key, or nullptr when a download of that key is already registered.
  Flag try_register(const std::string& key);
  // Removes the key only while it still holds `flag`.
  void remove(const std::string& key, const Flag& flag);
  // The flag under the key, if any.
  Flag find(const std::string& key) const;
  bool empty() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Flag> flags_;
};

// ---- Events on "models:progress" ----

struct DownloadStarted {
  std::string kind, model_id, name, size;
  bool resumed = false;
};
struct DownloadProgress {
  std::string kind, model_id;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;  // 0 when the response carried no length
  std::uint32_t percent = 0;
};
struct DownloadComplete {
  std::string kind, model_id;
};
struct DownloadError {
  std::string kind, model_id, error;
};
using ModelDownloadEvent = std::variant<DownloadStarted, DownloadProgress, DownloadComplete, DownloadError>;

// {"type": ..., then the variant's keys in their fixed order}.
Json to_json(const ModelDownloadEvent& event);
// Emits on "models:progress".
void emit_model_download_event(const shell::AppHandle& app, const ModelDownloadEvent& event);

// downloaded / total * 100 rounded half away from zero; 0 when total is 0.
std::uint32_t progress_percent(std::uint64_t downloaded, std::uint64_t total);

// ---- Commands ----

// The kind of the failure models_download answers when its download was cancelled ("Download cancelled").
inline constexpr std::string_view kDownloadCancelled = "download_cancelled";

// models_download and the seven other models_* commands.
void append_model_downloads_commands(std::vector<core::Command>& table);

}  // namespace marglets::model_downloads
