#pragma once
// The program's commands: what a command is, how it runs, and the one place that runs them. Every module
// that offers commands describes them with these types; the composition root collects them into one table.
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "shell/app.h"

namespace marglets::core {

enum class RunMode {
  Inline,  // the body runs on the calling (main) thread and the answer is given before dispatch returns
  Task,    // one runtime task per call; dispatch returns at once and the task answers when it ends
};

// A command's failure: the text the page shows and, for a failure the page branches on, a stable kind beside
// it (the page then gets {message, kind} instead of the bare text). Every error text converts to one.
struct CommandError {
  std::string message;
  std::string kind;  // empty: a plain failure

  CommandError(std::string text) : message(std::move(text)) {}
  CommandError(std::string_view failure_kind, std::string text) : message(std::move(text)), kind(failure_kind) {}
};
using CommandResult = std::expected<Json, CommandError>;

// What the page receives for a failure: the bare text, or {message, kind} when it has a kind.
Json error_answer(const CommandError& error);

// A body reads its arguments from the request and returns the answer or one error. Bodies returning
// Result<Json> fit as they are.
using CommandBody = std::function<CommandResult(const shell::AppHandle&, const shell::InvokeRequest&)>;

struct Command {
  std::string_view name;
  RunMode mode;
  CommandBody body;
};

// Takes the request when its name is one of the table's (matched exactly) and answers it exactly once; false
// when no command has that name. A body that throws is answered with an error; the program goes on.
bool dispatch(std::span<const Command> table, const shell::AppHandle& app, shell::InvokeRequest& request);

}  // namespace marglets::core
