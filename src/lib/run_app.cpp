#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "audio_protocol/audio_protocol.h"
#include "base/text.h"
#include "config/app_config.h"
#include "core/chosen_paths.h"
#include "core/paths.h"
#include "files/files.h"
#include "lib/dispatch.h"
#include "lib/lib.h"
#include "lib/quit.h"
#include "lib/setup.h"
#include "local_llm/local_llm.h"
#include "model_downloads/model_downloads.h"
#include "platform/paths.h"
#include "secrets/secrets.h"
#include "shell/app.h"
#include "shell/plugins/analytics/analytics.h"
#include "shell/plugins/app/app.h"
#include "shell/plugins/clipboard/clipboard.h"
#include "shell/plugins/dialog/dialog.h"
#include "shell/plugins/http/http.h"
#include "shell/plugins/log/log_plugin.h"
#include "shell/plugins/opener/opener.h"
#include "shell/plugins/os/os.h"
#include "shell/plugins/process/process.h"
#include "shell/plugins/single_instance/single_instance.h"
#include "shell/plugins/sql/sql.h"
#include "shell/plugins/updater/updater.h"
#include "shell/plugins/window/window.h"
#include "shell/plugins/window_state/window_state.h"
#include "transcription/transcription.h"

namespace marglets::lib {
namespace {

constexpr std::size_t kConfigStackBytes = 8 * 1024 * 1024;

// Builds the configuration on a thread of its own with an 8 MiB stack and waits for it.
Result<shell::AppConfig> build_config_on_large_stack() {
  struct Job {
    std::optional<Result<shell::AppConfig>> result;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStackBytes);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        pthread_setname_np(pthread_self(), "marglets-config");
        static_cast<Job*>(data)->result = config::build_app_config();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::abort();
  }
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

// The one database the page may load: the file that db_url names, under the same URL text.
// The one database the SQL plugin may open: the file db_url names.
Result<shell::SqlDatabase> app_database(const shell::AppHandle& app) {
  const auto file = MARGLETS_TRY(files::database_file(app));
  return shell::SqlDatabase{files::database_url(file), file};
}

#ifdef MARGLETS_TEST_HOOKS
// Test builds: a test switch from the environment, when set and not empty.
const char* test_switch(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}
#endif

shell::UpdaterOptions updater_options() {
  shell::UpdaterOptions options;
  if (auto program = platform::executable_path()) options.program = *program;
#ifdef MARGLETS_TEST_HOOKS
  if (const char* ca = test_switch("MARGLETS_TEST_CA_FILE")) options.ca_file = ca;
#endif
  return options;
}

// Only with an app key; a blank host is not passed.
std::optional<shell::AnalyticsOptions> analytics_options() {
  const auto& release = config::release_settings();
  if (text::trim(release.analytics_app_key).empty()) return std::nullopt;
  shell::AnalyticsOptions options;
  options.app_key = release.analytics_app_key;
  if (!text::trim(release.analytics_host).empty()) options.host = release.analytics_host;
#ifdef MARGLETS_TEST_HOOKS
  if (const char* ca = test_switch("MARGLETS_TEST_CA_FILE")) options.ca_file = ca;
  if (const char* ms = test_switch("MARGLETS_TEST_ANALYTICS_FLUSH_MS")) {
    options.flush_interval = std::chrono::milliseconds(std::atol(ms));
  }
#endif
  return options;
}

}  // namespace

// How long a quit waits for running work before the process ends without it.
constexpr auto kExitGrace = std::chrono::seconds(2);

int run_app() {
  auto runtime = std::make_shared<shell::Runtime>();
  shell::Builder builder(runtime);
  // What the user picked in the open dialog: the outside files the page may hand back to a command.
  auto chosen = std::make_shared<core::ChosenPaths>();
  auto on_chosen = [chosen](const shell::AppHandle& app, const std::vector<std::string>& paths) {
    for (const auto& path : paths) chosen->add(path);
    model_downloads::remember_chosen_model_files(app, paths);
  };

  builder
      .plugin(shell::single_instance_plugin(
          [](const shell::AppHandle& app) { return core::resolve_user_data_dir(app); }, on_second_instance))
      .plugin(shell::log_plugin("Marglets.log"))
      .plugin(shell::window_state_plugin())
      .plugin(shell::sql_plugin(app_database))
      .plugin(shell::dialog_plugin(on_chosen))
      .plugin(shell::http_plugin())
      .plugin(shell::opener_plugin())
      .plugin(shell::clipboard_plugin())
      .plugin(shell::os_plugin())
      .plugin(shell::process_plugin())
      .plugin(shell::updater_plugin(updater_options()));
  if (auto analytics = analytics_options()) builder.plugin(shell::analytics_plugin(std::move(*analytics)));
  builder.plugin(shell::app_plugin()).plugin(shell::window_plugin());

  builder.manage(std::make_shared<local_llm::LocalLlmManager>())
      .manage(std::make_shared<model_downloads::DownloadRegistry>())
      .manage(chosen)
      .manage(secrets::make_keychain_key_service())
      .manage(std::make_shared<QuitHandshake>());

  builder.register_uri_scheme(std::string(audio_protocol::kScheme), audio_protocol::serve_audio_request,
                              /*media_loopback=*/true);
  builder.invoke_handler(dispatch_command).setup(setup_app).on_window_event(on_window_event);
  builder.on_quit_request(on_quit_request);

  auto config = build_config_on_large_stack();
  if (!config) {
    std::fprintf(stderr, "the generated configuration failed during creation: %s\n", config.error().c_str());
    std::exit(101);
  }
  auto app = builder.build(std::move(*config));
  if (!app) {
    std::fprintf(stderr, "error while building the application: %s\n", app.error().c_str());
    return 1;
  }
  const int status = (*app)->run(on_run_event);
  const bool restart = (*app)->handle().restart_requested();
  // Work still running once the window is gone (a transcription, a download, a streamed reply) must not
  // keep the program alive after a quit: it gets a moment, then ends with the process. Its child programs
  // are tied to their threads and go too; a download keeps its partial file for a resume.
  const bool finished = runtime->shutdown_within(kExitGrace);
  transcription::remove_conversions_left();
  if (restart) {
    // The program file recorded at start, with the same arguments: after an update that path holds the
    // new program, while /proc/self/exe still names the replaced one. Our lock and socket close on exec.
    const auto& args = shell::process_args();
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto program = platform::executable_path();
    ::execv(program ? program->c_str() : "/proc/self/exe", argv.data());
    std::perror("restart failed");
  }
  if (!finished) {
    // Tasks still hold the runtime and the application: nothing may be torn down under them.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

}  // namespace marglets::lib
