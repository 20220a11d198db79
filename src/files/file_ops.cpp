// File operations of the audio-file commands, over plain system calls so every failure keeps its errno.
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <system_error>

#include "core/paths.h"
#include "files/files.h"
#include "files/internal.h"
#include "platform/fs.h"
#include "platform/unique_fd.h"

namespace marglets::files {
namespace fs = std::filesystem;
using platform::UniqueFd;

namespace {

constexpr std::size_t kCopyChunk = 1 << 20;
// A few tries only: a clash of random names means someone is planting files, not bad luck.
constexpr int kTempNameAttempts = 4;

std::unexpected<std::string> os_fail(int code) {
  return fail(platform::os_error_text(code));
}

int write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

Result<void> fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// A name no one else uses, for a copy on its way into place beside the file it becomes.
Result<std::string> staging_name() {
  std::array<std::uint8_t, 8> bytes{};
  MARGLETS_TRY(fill_random(bytes));
  std::string suffix;
  for (auto b : bytes) suffix += fmt::format("{:02x}", b);
  return fmt::format(".marglets-copy-{}.part", suffix);  // short: any name must still fit
}

// Opens the folder `name` inside `parent` (made when missing and `create`), never through a link. An
// invalid descriptor when it is missing and not to be made.
Result<UniqueFd> open_folder_at(int parent, const char* name, const fs::path& shown, bool create) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    UniqueFd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd) return fd;
    const int err = errno;
    if (err == ENOENT) {
      if (!create) return UniqueFd();
      if (::mkdirat(parent, name, 0777) != 0 && errno != EEXIST) return os_fail(errno);
      continue;
    }
    struct stat st {};
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      return fail(fmt::format("{} is a symbolic link", core::path_to_text(shown)));
    }
    return os_fail(err);
  }
  return os_fail(ENOENT);
}

}  // namespace

Result<std::string> random_uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  MARGLETS_TRY(fill_random(b));
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

int write_exclusive(const fs::path& path, std::span<const std::uint8_t> bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return errno;
  int err = write_all(fd.get(), bytes.data(), bytes.size());
  if (::close(fd.release()) != 0 && err == 0) err = errno;
  if (err != 0) ::unlink(path.c_str());  // ours: it was created just now
  return err;
}

Result<EntryDir> open_entry_dir(const fs::path& data_dir, std::string_view entry_id, bool create) {
  EntryDir out{core::entries_dir(data_dir) / std::string(entry_id), {}};
  // The data folder is the user's choice and may itself be reached through a link; below it, nothing is.
  if (create) MARGLETS_TRY(platform::create_dir_all(data_dir));
  UniqueFd data(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!data) {
    if (errno == ENOENT && !create) return out;
    return os_fail(errno);
  }
  const std::string entries(core::kEntriesFolder);
  const std::string id(entry_id);
  UniqueFd folder = MARGLETS_TRY(open_folder_at(data.get(), entries.c_str(), core::entries_dir(data_dir), create));
  if (!folder) return out;
  out.fd = MARGLETS_TRY(open_folder_at(folder.get(), id.c_str(), out.path, create));
  return out;
}

Result<void> copy_regular_file(const fs::path& from, int to_dir, const std::string& name, bool follow_links) {
  // Non-blocking, so a FIFO in place of the source cannot hold the task; it is refused below.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW);
  UniqueFd in(::open(from.c_str(), flags));
  if (!in) return os_fail(errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return os_fail(errno);
  if (!S_ISREG(st.st_mode)) return fail("the source path is neither a regular file nor a symlink to a regular file");

  const std::string staging = MARGLETS_TRY(staging_name());
  UniqueFd out(::openat(to_dir, staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return os_fail(errno);
  const auto abandon = [&](int err) {
    ::unlinkat(to_dir, staging.c_str(), 0);
    return os_fail(err);
  };
  std::vector<std::uint8_t> buffer(kCopyChunk);
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    if (n == 0) break;
    if (const int err = write_all(out.get(), buffer.data(), static_cast<std::size_t>(n)); err != 0) return abandon(err);
  }
  if (::fchmod(out.get(), st.st_mode & 0777) != 0) return abandon(errno);
  if (::close(out.release()) != 0) return abandon(errno);
  if (::renameat(to_dir, staging.c_str(), to_dir, name.c_str()) != 0) return abandon(errno);
  return {};
}

Result<void> move_file(const fs::path& from, int to_dir, const std::string& name, RenameFn rename_fn) {
  if (rename_fn(AT_FDCWD, from.c_str(), to_dir, name.c_str()) == 0) return {};
  MARGLETS_TRY(copy_regular_file(from, to_dir, name, /*follow_links=*/false));
  ::unlink(from.c_str());  // a copy is in place; a leftover temporary file is harmless
  return {};
}

Result<std::vector<std::uint8_t>> read_whole_file(const fs::path& path) {
  // Every caller passes a resolved path: a link appearing there now is refused, not followed.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!fd) return fail(platform::os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(platform::os_error_text(errno));
  // One byte past the size, so the end shows as a read of nothing without growing the buffer.
  std::vector<std::uint8_t> out(S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) + 1 : kCopyChunk);
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    const ssize_t n = ::read(fd.get(), out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(platform::os_error_text(errno));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  out.resize(used);
  return out;
}

Result<void> write_text_file(const fs::path& path, std::string_view contents) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return os_fail(errno);
  const auto* data = reinterpret_cast<const std::uint8_t*>(contents.data());
  if (const int err = write_all(fd.get(), data, contents.size()); err != 0) return os_fail(err);
  if (::close(fd.release()) != 0) return os_fail(errno);
  return {};
}

Result<fs::path> create_temp_recording(std::string_view extension, std::span<const std::uint8_t> bytes) {
  for (int attempt = 1;; ++attempt) {
    const std::string uuid = MARGLETS_TRY(random_uuid_v4());
    fs::path path = temp_dir() / fmt::format("{}{}.{}", kRecordingPrefix, uuid, extension);
    const int err = write_exclusive(path, bytes);
    if (err == 0) return path;
    if (err != EEXIST || attempt == kTempNameAttempts) return os_fail(err);
  }
}

Result<bool> unlink_if_present(const fs::path& path) {
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return os_fail(errno);
}

Result<std::vector<std::string>> list_wav_files(int dir) {
  std::vector<std::string> out;
  UniqueFd own(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (!own) return os_fail(errno);
  // Rewound: a duplicate shares its offset with the descriptor it came from.
  if (::lseek(own.get(), 0, SEEK_SET) != 0) return os_fail(errno);
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(own.get()), ::closedir);
  if (!listing) return os_fail(errno);
  own.release();  // the listing owns it now
  for (;;) {
    errno = 0;
    const dirent* item = ::readdir(listing.get());
    if (item == nullptr) {
      if (errno != 0) return os_fail(errno);
      return out;
    }
    const std::string_view name = item->d_name;
    if (name.size() >= 4 && name.ends_with(".wav") && is_valid_utf8(name)) out.emplace_back(name);
  }
}

Result<void> remove_entry_folder(const EntryDir& dir) {
  // The folder was opened without following a link; remove_all never follows the links inside it.
  std::error_code ec;
  fs::remove_all(dir.path, ec);
  if (ec) return os_fail(ec.value());
  return {};
}

Result<std::optional<std::uint64_t>> size_if_present(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<std::uint64_t>{};
    return os_fail(errno);
  }
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(st.st_size));
}

}  // namespace marglets::files
