/*
 * Connects the program's log output to a size-limited file through a callback that receives the
 * lines; an empty callback turns file output off.
 */
#include "shell/plugins/log/log_plugin.h"

#include <memory>
#include <system_error>

#include "platform/fs.h"
#include "shell/log.h"
#include "shell/plugins/log/single_file_log.h"

namespace marglets::shell::log {

Result<void> start_logging(const LogConfig& config) {
  if (config.dir.empty()) return fail("no log folder given");
  std::error_code ec;
  std::filesystem::create_directories(config.dir, ec);
  if (ec) {
    // Also lets go of a file set by an earlier call.
    set_file_output({});
    return fail(
        fmt::format("cannot create log folder {}: {}", config.dir.string(), platform::os_error_text(ec.value())));
  }

  auto file = SingleFileLog::open(config.dir / config.file_name, config.max_bytes);
  if (!file) {
    set_file_output({});
    return fail(file.error());
  }
  // The callback shares ownership, so the file stays open as long as a copy of the callback
  // exists.
  std::shared_ptr<SingleFileLog> shared = std::move(*file);
  set_file_output([shared](std::string_view line) { shared->write_line(line); });
  return {};
}

void stop_logging() {
  set_file_output({});
}

}  // namespace marglets::shell::log
