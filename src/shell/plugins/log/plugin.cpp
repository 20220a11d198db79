#include "shell/app.h"
#include "shell/plugins/log/log_plugin.h"

namespace marglets::shell {
namespace {

class LogPlugin final : public Plugin {
 public:
  explicit LogPlugin(std::string file_name) : file_name_(std::move(file_name)) {}
  std::string_view name() const override { return "log"; }
  Result<void> init(const AppHandle& app) override {
    auto dir = app.app_log_dir();
    if (!dir) return {};  // no home folder: standard output only
    // A log file that cannot be written loses its lines; the application goes on.
    (void)log::start_logging({*dir, file_name_});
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
