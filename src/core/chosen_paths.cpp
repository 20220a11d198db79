/*
 * Records paths under a mutex, so adding and asking may come from different threads.
 */
#include "core/chosen_paths.h"

namespace marglets::core {

void ChosenPaths::add(std::string path) {
  std::lock_guard lock(mutex_);
  paths_.insert(std::move(path));
}

bool ChosenPaths::contains(std::string_view path) const {
  std::lock_guard lock(mutex_);
  return paths_.contains(path);
}

bool chosen_in_dialog(const shell::AppHandle& app, std::string_view path) {
  const auto* chosen = app.states().try_get<ChosenPaths>();
  // With no such state registered, nothing counts as chosen.
  return chosen != nullptr && chosen->contains(path);
}

}  // namespace marglets::core
