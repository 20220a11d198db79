#include "platform/processes.h"

#include <unistd.h>

#include <cstdlib>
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
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
    if (pid == self) continue;
    std::error_code link_ec;
    auto exe = std::filesystem::read_symlink(entry.path() / "exe", link_ec);
    if (link_ec) continue;
    std::string text = exe.string();
    // A program replaced on disk since it started still names its old file.
    if (const std::string deleted = " (deleted)"; text.ends_with(deleted)) text.resize(text.size() - deleted.size());
    if (text == target.string()) out.push_back(pid);
  }
  return out;
}

}  // namespace marglets::platform
