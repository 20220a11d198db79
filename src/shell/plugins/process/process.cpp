/*
 * Lets the page end or restart the program through two commands, answering each accepted request
 * before it asks the app to act.
 */
#include "shell/plugins/process/process.h"

namespace marglets::shell {
namespace {

class ProcessPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "process"; }

  bool handle(const AppHandle& app, std::string_view command, InvokeRequest& req) override {
    if (command == "restart") {
      // The answer is queued before the window closes, so the page hears it.
      req.responder->resolve(nullptr);
      app.restart();
      return true;
    }
    if (command == "exit") {
      auto code = args::optional<Json>(req, "code");
      if (!code) {
        req.responder->reject(code.error());
      } else if (*code && !(*code)->is_number_integer()) {
        req.responder->reject(args::invalid_args("code", req.command, "expected an integer"));
      } else {
        req.responder->resolve(nullptr);
        app.exit(*code ? (*code)->get<int>() : 0);
      }
      return true;
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<Plugin> process_plugin() {
  return std::make_unique<ProcessPlugin>();
}

}  // namespace marglets::shell
