#pragma once
// Finding processes by the program they run.
#include <sys/types.h>

#include <filesystem>
#include <vector>

namespace marglets::platform {

// Processes (other than this one) whose executable is `program` (compared after resolving links), read
// from /proc/<pid>/exe. Processes we may not inspect are skipped.
std::vector<pid_t> processes_running(const std::filesystem::path& program);

// The parent of `pid` (from /proc/<pid>/stat), or 0 when it cannot be read.
pid_t parent_of(pid_t pid);

// The program `pid` runs (the target of /proc/<pid>/exe), or empty.
std::filesystem::path executable_of(pid_t pid);

}  // namespace marglets::platform
