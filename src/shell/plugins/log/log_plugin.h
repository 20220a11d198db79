#pragma once
// Turns on the log file next to standard output.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "base/result.h"

namespace marglets::shell::log {

struct LogConfig {
  std::filesystem::path dir;
  std::string file_name;
  std::uint64_t max_bytes = 5242880;
};

// Creates `dir` and logs to <dir>/<file_name> as well as standard output. Failing to
// create the folder or to open the file is an error, and file output is then off. A
// second call replaces the file of the first.
Result<void> start_logging(const LogConfig& config);

// Closes the file; lines go to standard output only again.
void stop_logging();

}  // namespace marglets::shell::log

namespace marglets::shell {
class Plugin;
// The log plugin: at start it turns on the file `file_name` in the application's log folder.
std::unique_ptr<Plugin> log_plugin(std::string file_name);
}  // namespace marglets::shell
