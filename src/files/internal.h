#pragma once
// Private to src/files: the file operations behind the commands.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/text.h"
#include "platform/unique_fd.h"

namespace marglets::files {

using text::is_valid_utf8;

struct ResolvedAudioPath {
  std::filesystem::path resolved;  // canonical when it exists: what the checks were made on
  std::filesystem::path named;     // the path as the caller named it, lexically normalised
};
Result<ResolvedAudioPath> resolve_audio_path_detail(const std::filesystem::path& user_data_dir,
                                                    std::string_view audio_path);

// A random version-4 UUID in lower-case hyphenated form.
Result<std::string> random_uuid_v4();

// Creates `path` (never an existing file or link) with the bytes, readable by the owner only.
// Fails with the errno of the failed call.
int write_exclusive(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// An entry folder, reached from the user data folder without following a link below it.
struct EntryDir {
  std::filesystem::path path;  // <data>/entries/<id>, as joined
  platform::UniqueFd fd;       // the folder itself; none when it does not exist and was not to be made
};
// Opens <data>/entries and <data>/entries/<id> (making the missing ones when `create`), each only when it is a
// folder of its own: a link there fails with "<path> is a symbolic link", anything else with the system's text.
Result<EntryDir> open_entry_dir(const std::filesystem::path& data_dir, std::string_view entry_id, bool create);

// Copies the regular file at `from` to `name` in the folder `to_dir` through a new file in that folder renamed
// into place, so an existing file (or a link) of that name is replaced, never written through, and a failed
// copy leaves it as it was. `follow_links` = false refuses a link at `from`.
Result<void> copy_regular_file(const std::filesystem::path& from, int to_dir, const std::string& name,
                               bool follow_links);

// Renames, and when that fails (another file system) copies and then removes `from`, ignoring a
// failed removal. The error is the copy's.
using RenameFn = int (*)(int from_dir, const char* from, int to_dir, const char* to);
Result<void> move_file(const std::filesystem::path& from, int to_dir, const std::string& name, RenameFn rename_fn);

Result<void> write_text_file(const std::filesystem::path& path, std::string_view contents);

// Removes the file (a link itself, never a folder): true when it was there, false when it was not.
Result<bool> unlink_if_present(const std::filesystem::path& path);

// The names ending in ".wav" (valid UTF-8 only) in the open folder.
Result<std::vector<std::string>> list_wav_files(int dir);

// Removes an opened entry folder with its content; links inside go as links.
Result<void> remove_entry_folder(const EntryDir& dir);

// The size of the file (links followed), or nullopt when there is none.
Result<std::optional<std::uint64_t>> size_if_present(const std::filesystem::path& path);

}  // namespace marglets::files
