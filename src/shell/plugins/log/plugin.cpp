#include "shell/app.h"
#include "shell/log.h"
#include "shell/plugins/log/log_plugin.h"

namespace marglets::shell {
namespace {

constexpr std::string_view kTarget = "marglets::log";

class LogPlugin final : public Plugin {
 public:
  explicit LogPlugin(std::string file_name) : file_name_(std::move(file_name)) {}
  std::string_view name() const override { return "log"; }
  Result<void> init(const AppHandle& app) override {
    // Without a log file the lines still reach standard output, and the application goes on.
    auto dir = app.app_log_dir();
    if (!dir) {
      log::warn(kTarget, "log file is off: no log folder: {}", dir.error());
      return {};
    }
    if (auto started = log::start_logging({*dir, file_name_}); !started) {
      log::warn(kTarget, "log file is off: {}", started.error());
    }
    return {};
  }

 private:
  std::string file_name_;
};

}  // namespace

std::unique_ptr<Plugin> log_plugin(std::string file_name) {
  return std::make_unique<LogPlugin>(std::move(file_name));
}

}  // namespace marglets::shell
