#include <optional>

#include "shell/app.h"
#include "shell/log.h"
#include "shell/plugins/log/log_plugin.h"
#include "shell/plugins/log/page_log.h"

namespace marglets::shell {
namespace {

constexpr std::string_view kTarget = "marglets::log";
constexpr std::string_view kPageTarget = "marglets::page";

// About a hundred lines at once, then one short line a second: ample for what fails in a page,
// and a page logging in a loop takes hours to fill the log file.
constexpr std::size_t kPageBurstBytes = 32 * 1024;
constexpr std::size_t kPageBytesPerSecond = 256;

std::optional<log::Level> page_level(std::string_view name) {
  if (name == "error") return log::Level::Error;
  if (name == "warn") return log::Level::Warn;
  if (name == "info") return log::Level::Info;
  return std::nullopt;
}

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

  // "log": one line of the page's (level "error", "warn" or "info", and its message).
  bool handle(const AppHandle&, std::string_view command, InvokeRequest& req) override {
    if (command != "log") return false;
    auto level_name = args::required<std::string>(req, "level");
    if (!level_name) {
      req.responder->reject(level_name.error());
      return true;
    }
    auto message = args::required<std::string>(req, "message");
    if (!message) {
      req.responder->reject(message.error());
      return true;
    }
    auto level = page_level(*level_name);
    if (!level) {
      req.responder->reject(args::invalid_args("level", req.command, "expected one of \"error\", \"warn\", \"info\""));
      return true;
    }
    const std::string text = log::page_line_text(*message);
    // A line over the budget is dropped and counted; the next line let through says how many went.
    if (budget_.admit(text.size(), log::PageLogBudget::Clock::now())) {
      if (auto dropped = budget_.take_dropped(); dropped > 0) {
        log::warn(kPageTarget, "{} lines of the page were dropped: it logged faster than the log takes", dropped);
      }
      log::write(*level, kPageTarget, text);
    }
    req.responder->resolve(nullptr);
    return true;
  }

 private:
  std::string file_name_;
  // Main thread only, as every command is.
  log::PageLogBudget budget_{kPageBurstBytes, kPageBytesPerSecond};
};

}  // namespace

std::unique_ptr<Plugin> log_plugin(std::string file_name) {
  return std::make_unique<LogPlugin>(std::move(file_name));
}

}  // namespace marglets::shell
