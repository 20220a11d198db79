#pragma once
// The files the user picked in the open dialog during this run: the only outside paths the page may hand
// back to a command. Filled by the dialog plugin's hook as each answer goes to the page.
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace marglets::core {

// Used from the main thread (adding) and command tasks (asking); `mutex_` guards the set.
class ChosenPaths {
 public:
  void add(std::string path);
  bool contains(std::string_view path) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> paths_;
};

// Whether the open dialog returned exactly this path text to the page in this run. False when the
// application keeps no record (a program without the dialog).
bool chosen_in_dialog(const shell::AppHandle& app, std::string_view path);

}  // namespace marglets::core
