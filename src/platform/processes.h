#pragma once
// Finding processes by the program they run.
#include <sys/types.h>

#include <filesystem>
#include <vector>

namespace marglets::platform {

// Processes (other than this one) whose executable is `program` (compared after resolving links), read
// from /proc/<pid>/exe. Processes we may not inspect are skipped.
std::vector<pid_t> processes_running(const std::filesystem::path& program);

}  // namespace marglets::platform
