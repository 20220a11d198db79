/*
 * Builds error texts in one format and creates folder chains by recursing to the nearest existing
 * ancestor, then making each level on the way back.
 */
#include "platform/fs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace marglets::platform {

std::string os_error_text(int code) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not be `buffer`.
  const char* text = ::strerror_r(code, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

Result<void> create_dir_all(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  const auto parent = dir.parent_path();
  // The root is its own parent, so the comparison ends the recursion there.
  if (!parent.empty() && parent != dir) MARGLETS_TRY(create_dir_all(parent));
  if (::mkdir(dir.c_str(), 0777) == 0) return {};
  // Saved at once because the stat below may overwrite errno.
  const int err = errno;
  if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};  // made meanwhile
  return fail(os_error_text(err));
}

}  // namespace marglets::platform
