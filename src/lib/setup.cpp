/*
 * Runs once at application start and then answers clicks on the menu bar. Setup resolves the data
 * folder, creates its subfolders, clears away model servers left running by earlier runs, starts a
 * background cleanup of old conversions and installs the menu last. An error about the data folder
 * or the menu ends setup early, while a server binary that cannot be resolved only skips its own
 * step. Menu items are tied to their effects by id strings: a click hands its id to the listener,
 * which looks it up in a table and sends the matching event to the page.
 */
#include "lib/setup.h"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <system_error>

#include "core/paths.h"
#include "files/files.h"
#include "platform/fs.h"
#include "platform/opener.h"
#include "platform/processes.h"
#include "shell/log.h"
#include "transcription/transcription.h"

namespace marglets::lib {
namespace {

using shell::MenuItem;
using shell::StandardItem;

// Each id must match the one given to MenuItem::custom in app_menu. The views point at string
// literals, so an event returned from here stays valid for the whole run.
constexpr struct {
  std::string_view id;
  std::string_view event;
} kMenuEvents[] = {
    {"new-entry", "menu:new-entry"},
    {"import-audio", "menu:import-audio"},
    {"focus-search", "menu:focus-search"},
    {"focus-search-k", "menu:focus-search"},  // Quick Search shares the event
    {"open-settings", "menu:open-settings"},
    {"navigate-inbox", "menu:navigate-inbox"},
    {"navigate-templates", "menu:navigate-templates"},
    {"check-for-updates", "menu:check-for-updates"},
};

}  // namespace

// Stops at the first folder that fails and returns that error; folders made before it stay in
// place.
Result<void> create_data_folders(const std::filesystem::path& data_dir) {
  for (const auto& dir : {core::database_dir(data_dir), core::entries_dir(data_dir), core::llm_models_dir(data_dir)}) {
    MARGLETS_TRY(platform::create_dir_all(dir));
  }
  return {};
}

// Finds candidates by executable, then spares those whose parent runs the same executable as this
// process. The servers of this run are spared by the same test.
std::size_t reap_stray_servers(const std::filesystem::path& program) {
  // A server whose parent is a running copy of this program belongs to that copy (another user data
  // folder, or a test); only servers left by runs that are gone are strays.
  const auto self = platform::executable_of(::getpid());
  std::size_t killed = 0;
  for (pid_t pid : platform::processes_running(program)) {
    const pid_t parent = platform::parent_of(pid);
    // When a parent dies, the kernel hands its child to process 1 or to another reaper, which runs
    // a different executable, so an orphan fails this test and is killed. An empty `self` matches
    // nothing, because a parent with an empty path would otherwise compare equal to it.
    if (parent > 1 && !self.empty() && platform::executable_of(parent) == self) continue;
    // A process that has exited since the listing makes kill() fail and is not counted. The signal
    // is only sent here, so a counted process may still be exiting when the function returns.
    if (::kill(pid, SIGKILL) == 0) ++killed;
  }
  return killed;
}

// A new custom item also needs a row in kMenuEvents or a branch in forward_menu_event, otherwise
// clicking it does nothing.
std::vector<MenuItem> app_menu() {
  return {
      MenuItem::submenu("Marglets",
                        {
                            MenuItem::standard_item(StandardItem::About),
                            MenuItem::separator(),
                            MenuItem::custom("open-settings", "Preferences...", "CmdOrCtrl+,"),
                            MenuItem::separator(),
                            MenuItem::standard_item(StandardItem::Services),
                            MenuItem::separator(),
                            MenuItem::standard_item(StandardItem::Hide),
                            MenuItem::standard_item(StandardItem::HideOthers),
                            MenuItem::standard_item(StandardItem::ShowAll),
                            MenuItem::separator(),
                            MenuItem::custom("check-for-updates", "Check for Updates..."),
                            MenuItem::separator(),
                            MenuItem::standard_item(StandardItem::Quit),
                        }),
      MenuItem::submenu("File",
                        {
                            MenuItem::custom("new-entry", "New Entry", "CmdOrCtrl+N"),
                            MenuItem::custom("import-audio", "Import Audio...", "CmdOrCtrl+Shift+I"),
                            MenuItem::separator(),
                            MenuItem::custom("navigate-inbox", "Inbox", "CmdOrCtrl+1"),
                            MenuItem::custom("navigate-templates", "Templates", "CmdOrCtrl+2"),
                            MenuItem::separator(),
                            MenuItem::custom("focus-search", "Search", "CmdOrCtrl+F"),
                            MenuItem::custom("focus-search-k", "Quick Search", "CmdOrCtrl+K"),
                        }),
      MenuItem::submenu("Edit",
                        {
                            MenuItem::standard_item(StandardItem::Cut),
                            MenuItem::standard_item(StandardItem::Copy),
                            MenuItem::standard_item(StandardItem::Paste),
                            MenuItem::standard_item(StandardItem::SelectAll),
                        }),
      MenuItem::submenu("Window",
                        {
                            MenuItem::standard_item(StandardItem::Minimize),
                            MenuItem::standard_item(StandardItem::Zoom),
                            MenuItem::separator(),
                            MenuItem::standard_item(StandardItem::CloseWindow),
                        }),
      MenuItem::submenu("Help", {MenuItem::custom("open-website", "Marglets Website")}),
  };
}

std::optional<std::string_view> menu_event_for(std::string_view item_id) {
  for (const auto& entry : kMenuEvents) {
    if (entry.id == item_id) return entry.event;
  }
  // Reached for ids without a row, such as "open-website", which forward_menu_event then handles
  // itself.
  return std::nullopt;
}

void forward_menu_event(const shell::AppHandle& app, std::string_view item_id) {
  if (auto event = menu_event_for(item_id)) {
    // The event name carries the whole message, so the payload is null. Quick Search, for example,
    // arrives as "focus-search-k" and leaves as "menu:focus-search".
    app.emit(*event, nullptr);
    return;
  }
  if (item_id == "open-website") {
    // Opening the site is best effort: a machine without a browser just shows nothing.
    (void)platform::open_with_default_handler(app.config().website);
  }
}

Result<void> setup_app(const shell::AppHandle& app) {
  const auto data_dir = MARGLETS_TRY(core::resolve_user_data_dir(app));
  // The folders must exist before the page asks data_folder_writable, which reports false for a
  // missing one.
  MARGLETS_TRY(create_data_folders(data_dir));
  // By default a server start resolves this same name, so the path matches what earlier runs
  // launched. A failure here is not reported; a later start that resolves the binary returns its
  // own error.
  if (auto server = core::resolve_sidecar_binary(app, "llama/llama-server")) {
    if (reap_stray_servers(*server) > 0) {
      shell::log::warn("marglets_lib::local_llm", "Reaped stray llama-server process(es) at {}",
                       core::path_to_text(*server));
    }
  }
  // A run that was killed leaves its conversions behind (tens of megabytes each); nothing else would take them.
  app.runtime().spawn([] {
    // Done in a runtime task so that setup does not wait for the deletions.
    if (const auto removed = transcription::remove_abandoned_conversions(files::temp_dir()); removed > 0) {
      shell::log::info(transcription::kLogTarget, "Removed {} conversion file(s) left by an earlier run", removed);
    }
  });
  const auto& config = app.config();
  MARGLETS_TRY(app.set_menu(app_menu(), {config.product_name, config.copyright, config.website}, forward_menu_event));
  return {};
}

}  // namespace marglets::lib
