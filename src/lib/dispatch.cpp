/*
 * Joins the commands of the program's modules into one table and passes requests from the shell to
 * core::dispatch together with it. A module's commands can be dispatched here only once its append
 * function is called in command_table().
 */
#include "lib/dispatch.h"

#include <vector>

#include "files/files.h"
#include "lib/quit.h"
#include "lib/system_commands.h"
#include "lib/test_commands.h"
#include "local_llm/local_llm.h"
#include "model_downloads/model_downloads.h"
#include "permissions/permissions.h"
#include "secrets/secrets.h"
#include "transcription/transcription.h"

namespace marglets::lib {

std::span<const core::Command> command_table() {
  // Built on the first call, under the language's thread-safe initialisation of local statics, and
  // constant afterwards, so the returned span stays valid until static destruction at exit.
  static const std::vector<core::Command> table = [] {
    std::vector<core::Command> t;
    append_system_commands(t);
    append_quit_commands(t);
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
  return core::dispatch(command_table(), app, request);
}

}  // namespace marglets::lib
