#include "core/command.h"

#include <algorithm>

namespace marglets::core {
namespace {

// The one exception boundary of command bodies: whatever a body throws becomes the request's error answer.
Result<Json> run_body(const Command& command, const shell::AppHandle& app, const shell::InvokeRequest& request) {
  try {
    return command.body(app, request);
  } catch (...) {
    return fail(shell::thrown_failure(command.name));
  }
}

}  // namespace

bool dispatch(std::span<const Command> table, const shell::AppHandle& app, shell::InvokeRequest& request) {
  const auto it = std::ranges::find_if(table, [&](const Command& c) { return c.name == request.command; });
  if (it == table.end()) return false;
  const Command& command = *it;
  if (command.mode == RunMode::Task) {
    app.runtime().spawn(
        [app, &command, req = std::move(request)] { req.responder->answer(run_body(command, app, req)); });
    return true;
  }
  request.responder->answer(run_body(command, app, request));
  return true;
}

}  // namespace marglets::core
