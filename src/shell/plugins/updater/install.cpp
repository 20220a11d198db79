/*
 * Replaces the folder a program lives in with a freshly extracted one. The installed folder has to
 * carry the marker before anything is created; then a hidden sibling is made, filled, checked,
 * given the old folder's mode and synced, and only after that do the two names trade places in a
 * single rename. Staging owns the sibling's path and descriptor, and its destructor deletes
 * whatever that path names at the end: a half-made folder after a failure, the old release after a
 * success.
 */
#include "shell/plugins/updater/install.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/fs.h"
#include "platform/unique_fd.h"
#include "shell/log.h"
#include "shell/plugins/updater/archive.h"

namespace marglets::shell::updater {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLogTarget = "marglets_lib::updater";

// A symbolic link under that name counts as missing, because the stat does not follow it.
// `executable` looks at the owner's execute bit alone.
bool is_regular(int dir_fd, std::string_view name, bool executable = false) {
  struct stat st {};
  if (::fstatat(dir_fd, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISREG(st.st_mode) && (!executable || (st.st_mode & S_IXUSR) != 0);
}

// Runs from a destructor, which has no caller to report to, so a failure ends in the log.
void remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);  // links are removed, never followed
  if (ec) log::warn(kLogTarget, "could not remove {}: {}", path.string(), ec.message());
}

// A new folder beside the installed one (same file system, so the two can be exchanged).
class Staging {
 public:
  ~Staging() {
    if (!path_.empty()) remove_tree(path_);
  }
  Result<void> create(const fs::path& installed) {
    // For an installed folder "/opt/marglets" the template is "/opt/.marglets.update-XXXXXX";
    // mkdtemp overwrites the six X in place.
    std::string pattern =
        (installed.parent_path() / fmt::format(".{}.update-XXXXXX", installed.filename().string())).string();
    if (::mkdtemp(pattern.data()) == nullptr) return fail(platform::os_error_text(errno));
    // Set before the open, so that a folder which cannot be opened is still removed by the
    // destructor.
    path_ = pattern;
    fd_.reset(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd_) return fail(platform::os_error_text(errno));
    return {};
  }
  const fs::path& path() const { return path_; }
  int fd() const { return fd_.get(); }

 private:
  fs::path path_;
  platform::UniqueFd fd_;
};

}  // namespace

Result<void> install_archive(const fs::path& program, const fs::path& archive) {
  const fs::path installed = program.parent_path();
  platform::UniqueFd installed_fd(::open(installed.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!installed_fd) return fail(platform::os_error_text(errno));
  if (!is_regular(installed_fd.get(), kInstallMarker)) {
    return fail("this copy of Marglets was not installed from a release archive, so it is not replaced");
  }
  struct stat installed_st {};
  if (::fstat(installed_fd.get(), &installed_st) != 0) return fail(platform::os_error_text(errno));

  Staging staging;
  MARGLETS_TRY(staging.create(installed));
  MARGLETS_TRY(extract_tar_gz(archive, staging.fd()));
  if (!is_regular(staging.fd(), kProgramName, /*executable=*/true))
    return fail("the archive holds no marglets program");
  if (!is_regular(staging.fd(), kInstallMarker)) return fail("the archive is not a release archive");
  // mkdtemp made the folder with mode 0700; without this, other users would be locked out of the
  // program after the exchange. The mask drops the file type bits.
  if (::fchmod(staging.fd(), installed_st.st_mode & 07777) != 0) return fail(platform::os_error_text(errno));
  // Everything on disk before the new folder takes the old one's place.
  if (::syncfs(staging.fd()) != 0) return fail(platform::os_error_text(errno));

  if (::renameat2(AT_FDCWD, staging.path().c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) != 0) {
    return fail(platform::os_error_text(errno));
  }
  // The staging name now holds the old folder; the destructor removes it.
  log::info(kLogTarget, "installed the new release in {}", installed.string());
  return {};
}

}  // namespace marglets::shell::updater
