/*
 * Looks up the command a request names, runs its body at once or on a runtime task, and turns the
 * outcome into one resolve or reject. Both modes share the same run and answer steps, so a thrown
 * exception becomes an error answer in either.
 */
#include "core/command.h"

#include <algorithm>

namespace marglets::core {
namespace {

// The one exception boundary of command bodies: whatever a body throws becomes the request's error answer.
CommandResult run_body(const Command& command, const shell::AppHandle& app, const shell::InvokeRequest& request) {
  try {
    return command.body(app, request);
  } catch (...) {
    return fail(shell::thrown_failure(command.name));
  }
}

void answer(shell::Responder& responder, CommandResult result) {
  if (result) {
    responder.resolve(std::move(*result));
  } else {
    responder.reject(error_answer(result.error()));
  }
}

}  // namespace

Json error_answer(const CommandError& error) {
  if (error.kind.empty()) return Json(error.message);
  return Json{{"message", error.message}, {"kind", error.kind}};
}

bool dispatch(std::span<const Command> table, const shell::AppHandle& app, shell::InvokeRequest& request) {
  const auto it = std::ranges::find_if(table, [&](const Command& c) { return c.name == request.command; });
  if (it == table.end()) return false;
  const Command& command = *it;
  if (command.mode == RunMode::Task) {
    // The task keeps a reference to the command, so the table must stay alive and unmoved while
    // tasks run. The request is moved in: after a true return the caller must not read it.
    app.runtime().spawn(
        [app, &command, req = std::move(request)] { answer(*req.responder, run_body(command, app, req)); });
    return true;
  }
  answer(*request.responder, run_body(command, app, request));
  return true;
}

}  // namespace marglets::core
