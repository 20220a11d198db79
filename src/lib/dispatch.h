#pragma once
// The program's own commands and the handler the shell offers every non-plugin request to.
#include <functional>
#include <span>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "shell/app.h"

namespace marglets::lib {

enum class RunMode {
  Inline,  // body runs on the calling (main) thread inside dispatch_command
  Sync,    // a small handler on the calling thread; answered before dispatch_command returns
  Task,    // one runtime task per call; dispatch_command returns at once
};

// A body reads its arguments from the request and returns the answer or one error text.
using CommandBody = std::function<Result<Json>(const shell::AppHandle&, const shell::InvokeRequest&)>;

struct Command {
  std::string_view name;
  RunMode mode;
  CommandBody body;
};

std::span<const Command> command_table();

// True when the name is one of the table's (matched exactly) and the request was taken.
bool dispatch_command(const shell::AppHandle& app, shell::InvokeRequest& request);

}  // namespace marglets::lib
