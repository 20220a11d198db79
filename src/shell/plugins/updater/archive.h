#pragma once
// Unpacking a release archive (.tar.gz) into a fresh folder, refusing every entry that could write
// outside it or make something other than files, folders and inward links.
#include <filesystem>

#include "base/result.h"

namespace marglets::shell::updater {

// Extracts the archive at `archive` into the empty folder open as `dir_fd`. Refused: a name with ".."
// or an absolute name, a link pointing out of the folder or an absolute one, an entry passing through
// a link, devices, pipes, hard links, a duplicate name, a damaged or truncated archive. On failure the
// folder may hold part of the entries; the caller removes it.
Result<void> extract_tar_gz(const std::filesystem::path& archive, int dir_fd);

}  // namespace marglets::shell::updater
