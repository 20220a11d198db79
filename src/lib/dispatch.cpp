#include "lib/dispatch.h"

#include <algorithm>
#include <vector>

#include "files/files.h"
#include "lib/system_commands.h"
#include "lib/test_commands.h"
#include "local_llm/local_llm.h"
#include "model_downloads/model_downloads.h"
#include "permissions/permissions.h"
#include "secrets/secrets.h"
#include "transcription/transcription.h"

namespace marglets::lib {

std::span<const Command> command_table() {
  static const std::vector<Command> table = [] {
    std::vector<Command> t;
    append_system_commands(t);
    files::append_files_commands(t);
    transcription::append_transcription_commands(t);
    permissions::append_permissions_commands(t);
    secrets::append_secrets_commands(t);
    model_downloads::append_model_downloads_commands(t);
    local_llm::append_local_llm_commands(t);
    append_test_commands(t);
    return t;
  }();
  return table;
}

bool dispatch_command(const shell::AppHandle& app, shell::InvokeRequest& request) {
  const auto table = command_table();
  const auto it = std::ranges::find_if(table, [&](const Command& c) { return c.name == request.command; });
  if (it == table.end()) return false;
  if (it->mode == RunMode::Task) {
    app.runtime().spawn(
        [app, body = &it->body, req = std::move(request)]() mutable { req.responder->answer((*body)(app, req)); });
    return true;
  }
  request.responder->answer(it->body(app, request));
  return true;
}

}  // namespace marglets::lib
