#pragma once
// One log file that is never copied or numbered: when the next line would push it
// past its limit, it is deleted and begun anew.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/result.h"
#include "platform/unique_fd.h"

namespace marglets::shell::log {

// Thread safe: one mutex serialises size accounting, starting anew and writing.
class SingleFileLog {
 public:
  // Opens for append (mode 0666 less umask), continuing a file left by an earlier
  // run; one already holding max_bytes or more is deleted and begun anew.
  static Result<std::unique_ptr<SingleFileLog>> open(std::filesystem::path path, std::uint64_t max_bytes);

  // `line` carries its line feed and goes out in one write call. A line that would
  // take a non-empty file past max_bytes starts a new file; an empty file takes any
  // line. A failed write loses the line.
  void write_line(std::string_view line);

  // Length at opening plus bytes written since.
  std::uint64_t size() const;

  SingleFileLog(const SingleFileLog&) = delete;
  SingleFileLog& operator=(const SingleFileLog&) = delete;

 private:
  SingleFileLog(std::filesystem::path path, std::uint64_t max_bytes, platform::UniqueFd fd, std::uint64_t size);

  mutable std::mutex mutex_;
  const std::filesystem::path path_;
  const std::uint64_t max_bytes_;
  platform::UniqueFd fd_;
  std::uint64_t size_;
};

}  // namespace marglets::shell::log
