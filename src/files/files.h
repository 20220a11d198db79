#pragma once
// Entry folders, the audio-file commands and the checks every caller of an entry path or a
// temporary file goes through. Stateless; every function is safe from any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/command.h"
#include "shell/app.h"

namespace marglets::files {

inline constexpr std::string_view kLogTarget = "marglets_lib::files";
inline constexpr std::string_view kRecordingPrefix = "marglets-recording-";
inline constexpr std::string_view kConvertPrefix = "marglets-convert-";

// A UUID text of 36 bytes, version 1-5, variant 8/9/a/b; "Invalid entry ID: {}".
Result<void> validate_entry_id(std::string_view entry_id);
// Not empty, not "." or "..", no "/", "\\" or NUL; "Invalid filename: {}".
Result<void> validate_filename(std::string_view filename);

// The user data folder joined with "entries" (not created).
Result<std::filesystem::path> entries_dir(const shell::AppHandle& app);

// "entries/<id>/<name>" (with or without "./") under the user data folder, or an absolute path,
// resolved and required to lie inside the entries folder.
Result<std::filesystem::path> resolve_entry_audio_path(const shell::AppHandle& app, std::string_view audio_path);
// The same over a given user data folder.
Result<std::filesystem::path> resolve_entry_audio_path_in(const std::filesystem::path& user_data_dir,
                                                          std::string_view audio_path);

// The operating system's temporary folder: TMPDIR when set and not empty, else "/tmp".
std::filesystem::path temp_dir();

// The resolved path when `path` lies inside `temp_folder`, its name begins with `prefix` and the
// file it names is not a symbolic link; nullopt otherwise.
std::optional<std::filesystem::path> scoped_temp_path(const std::filesystem::path& temp_folder, std::string_view path,
                                                      std::string_view prefix);

// The candidate's resolved path when it is the root or lies inside it (compared by component). Each side
// is resolved with its links followed; a path that does not exist counts only as a plain name in a folder
// that does, and anything that cannot be resolved (through a file, a link leading nowhere) is outside.
std::optional<std::filesystem::path> path_within(const std::filesystem::path& root,
                                                 const std::filesystem::path& candidate);

// Drops "." and empty components and applies ".." lexically (never above the root).
std::filesystem::path normalize_path_lexically(const std::filesystem::path& path);

// A new recording "marglets-recording-<uuid>.<extension>" in the temporary folder holding `bytes`.
Result<std::filesystem::path> create_temp_recording(std::string_view extension, std::span<const std::uint8_t> bytes);

// The whole content of a file, read through a non-blocking descriptor so a FIFO in its place fails at once
// instead of waiting for a writer. Errors are the system's texts ("... (os error N)").
Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path);

// The application's database file (absolute, under the user data folder) and the URL that names it
// for the SQL plugin. The folder is not created here.
Result<std::filesystem::path> database_file(const shell::AppHandle& app);
std::string database_url(const std::filesystem::path& file);

// The files_* commands and db_url.
void append_files_commands(std::vector<core::Command>& table);

}  // namespace marglets::files
