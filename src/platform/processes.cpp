/*
 * Answers questions about running processes from Linux's /proc, keeping no state between calls.
 * Each lookup is a snapshot: a process may end while it is being read, so an unreadable entry
 * becomes a skipped pid, a 0 or an empty path.
 */
#include "platform/processes.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>

namespace marglets::platform {

std::vector<pid_t> processes_running(const std::filesystem::path& program) {
  std::vector<pid_t> out;
  std::error_code ec;
  const auto target = std::filesystem::canonical(program, ec);
  if (ec) return out;
  const pid_t self = ::getpid();
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // /proc also holds entries such as "self" and "meminfo"; only all-digit names are processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
    if (pid == self) continue;
    std::error_code link_ec;
    auto exe = std::filesystem::read_symlink(entry.path() / "exe", link_ec);
    if (link_ec) continue;
    // A link reading "/usr/bin/app (deleted)" is cut from 22 characters to 12 and then matches
    // "/usr/bin/app".
    std::string text = exe.string();
    // A program replaced on disk since it started still names its old file.
    if (const std::string deleted = " (deleted)"; text.ends_with(deleted)) text.resize(text.size() - deleted.size());
    if (text == target.string()) out.push_back(pid);
  }
  return out;
}

pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold blanks and parentheses: the fields after it start past the last ')'.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  // For "7 (a) b) S 1 ..." this leaves " S 1 ...", so state takes "S" and ppid 1.
  std::istringstream fields(text.substr(close + 1));
  std::string state;
  long ppid = 0;
  fields >> state >> ppid;
  return static_cast<pid_t>(ppid);
}

std::filesystem::path executable_of(pid_t pid) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

}  // namespace marglets::platform
