#include "shell/plugins/app/app.h"

namespace marglets::shell {
namespace {

// The version of this shell library, reported to the page as the framework's.
constexpr std::string_view kShellVersion = "1.0.0";

class AppPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "app"; }

  bool handle(const AppHandle& app, std::string_view command, InvokeRequest& req) override {
    const AppConfig& config = app.config();
    Json answer;
    if (command == "version") {
      answer = config.version;
    } else if (command == "name") {
      answer = config.product_name;
    } else if (command == "identifier") {
      answer = config.identifier;
    } else if (command == "framework_version") {
      answer = kShellVersion;
    } else if (command == "supports_multiple_windows") {
      answer = false;
    } else if (command == "bundle_type" || command == "register_listener" || command == "remove_listener") {
      // No installer kind to tell apart here, and no application-level events to listen to.
      answer = nullptr;
    } else {
      return false;
    }
    req.responder->resolve(std::move(answer));
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> app_plugin() {
  return std::make_unique<AppPlugin>();
}

}  // namespace marglets::shell
