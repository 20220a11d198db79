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

// Copies the regular file at `from` onto `to` through a new file in `to`'s folder renamed into place,
// so an existing `to` (or a link there) is replaced, never written through, and a failed copy leaves
// `to` as it was. `follow_links` = false refuses a link at `from`.
Result<void> copy_regular_file(const std::filesystem::path& from, const std::filesystem::path& to, bool follow_links);

// Renames, and when that fails (another file system) copies and then removes `from`, ignoring a
// failed removal. The error is the copy's.
using RenameFn = int (*)(const char* from, const char* to);
Result<void> move_file(const std::filesystem::path& from, const std::filesystem::path& to, RenameFn rename_fn);

Result<void> write_text_file(const std::filesystem::path& path, std::string_view contents);

// Removes the file (a link itself, never a folder): true when it was there, false when it was not.
Result<bool> unlink_if_present(const std::filesystem::path& path);

// The names ending in ".wav" (valid UTF-8 only) in the folder; none when the folder does not exist.
Result<std::vector<std::string>> list_wav_files(const std::filesystem::path& dir);

// Removes an entry folder with its content: true when it was there. A link in its place is removed as a
// link; anything else that is not a folder is refused.
Result<bool> remove_entry_folder(const std::filesystem::path& dir);

// The size of the file (links followed), or nullopt when there is none.
Result<std::optional<std::uint64_t>> size_if_present(const std::filesystem::path& path);

}  // namespace marglets::files
