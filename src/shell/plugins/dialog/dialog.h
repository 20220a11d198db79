#pragma once
// Native dialogs: messages, confirmations and file choosers, for the page and for native code.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"

namespace marglets::shell {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" admits every file
};

struct SaveDialogOptions {
  std::optional<std::string> title;
  std::vector<DialogFilter> filters;
  // A folder to start in, or a file name (with or without its folder) to propose.
  std::optional<std::filesystem::path> default_path;
};

// Called with the paths an open dialog returned to the page, just before the page gets them (from the
// scripted answers of test builds as well).
using ChosenPathsHook = std::function<void(const AppHandle&, const std::vector<std::string>& paths)>;

// Commands: message, confirm, open, save. Its page script routes window.alert and window.confirm
// through `message`.
std::unique_ptr<Plugin> dialog_plugin(ChosenPathsHook on_chosen = {});

// A question with two answers, e.g. "Quit anyway" / "Cancel".
struct ChoiceDialogOptions {
  std::string title;    // the window's title
  std::string message;  // the question, in bold
  std::string detail;   // smaller text below it; may be empty
  std::string accept;   // the button that goes ahead
  std::string cancel;   // the button that stays; also the answer when the dialog is closed
};

// Main thread: asks over the main window; `done` runs on the main thread with true for `accept`.
void show_choice_dialog(const AppHandle& app, ChoiceDialogOptions options, std::function<void(bool accepted)> done);

// Main thread: shows a save chooser over the main window; `done` runs on the main thread with the
// chosen path, or nullopt when cancelled. From other threads, go through runtime().post_to_main.
void show_save_dialog(const AppHandle& app, SaveDialogOptions options,
                      std::function<void(std::optional<std::filesystem::path>)> done);

}  // namespace marglets::shell
