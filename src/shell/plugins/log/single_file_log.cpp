#include "shell/plugins/log/single_file_log.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/fs.h"

namespace marglets::shell::log {
namespace {

namespace fs = std::filesystem;
using platform::UniqueFd;

std::string errno_text(const fs::path& path) {
  return fmt::format("cannot open {}: {}", path.string(), platform::os_error_text(errno));
}

// O_TRUNC as well, so the file still starts empty if the unlink was refused.
Result<UniqueFd> begin_anew(const fs::path& path) {
  ::unlink(path.c_str());
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return fail(errno_text(path));
  return fd;
}

struct Opened {
  UniqueFd fd;
  std::uint64_t size = 0;
};

Result<Opened> open_file(const fs::path& path, std::uint64_t max_bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!fd) return fail(errno_text(path));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno_text(path));
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (size < max_bytes) return Opened{std::move(fd), size};
  fd.reset();
  return Opened{MARGLETS_TRY(begin_anew(path)), 0};
}

}  // namespace

SingleFileLog::SingleFileLog(fs::path path, std::uint64_t max_bytes, UniqueFd fd, std::uint64_t size)
    : path_(std::move(path)), max_bytes_(max_bytes), fd_(std::move(fd)), size_(size) {}

Result<std::unique_ptr<SingleFileLog>> SingleFileLog::open(fs::path path, std::uint64_t max_bytes) {
  Opened opened = MARGLETS_TRY(open_file(path, max_bytes));
  return std::unique_ptr<SingleFileLog>(
      new SingleFileLog(std::move(path), max_bytes, std::move(opened.fd), opened.size));
}

void SingleFileLog::write_line(std::string_view line) {
  if (line.empty()) return;
  std::lock_guard lock(mutex_);
  if (fd_) {
    // The file was deleted behind our back (say, with its folder): start a new one rather than
    // write into a file nobody can read.
    struct stat st {};
    if (::fstat(fd_.get(), &st) == 0 && st.st_nlink == 0) fd_.reset();
  }
  if (!fd_) {
    // An earlier attempt to begin anew failed, or the file is gone; try again rather than stay silent.
    std::error_code ec;
    fs::create_directories(path_.parent_path(), ec);
    auto opened = open_file(path_, max_bytes_);
    if (!opened) return;
    fd_ = std::move(opened->fd);
    size_ = opened->size;
  }
  if (size_ > 0 && (size_ > max_bytes_ || line.size() > max_bytes_ - size_)) {
    fd_.reset();
    size_ = 0;
    auto fresh = begin_anew(path_);
    if (!fresh) return;
    fd_ = std::move(*fresh);
  }
  ssize_t written;
  do {
    written = ::write(fd_.get(), line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  if (written > 0) size_ += static_cast<std::uint64_t>(written);
}

std::uint64_t SingleFileLog::size() const {
  std::lock_guard lock(mutex_);
  return size_;
}

}  // namespace marglets::shell::log
