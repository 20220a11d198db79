#pragma once
// Remembers each window's size, position, maximized, visible, decorated and full-screen state across runs.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "shell/app.h"

namespace marglets::shell {

struct WindowState {
  int width = 0;
  int height = 0;
  std::optional<int> x;
  std::optional<int> y;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
};

namespace window_state {
inline constexpr const char* kFileName = ".window-state.json";
// Reads the file's states by window label; a missing or damaged file gives none.
std::map<std::string, WindowState> load(const std::filesystem::path& file);
// Writes through a temporary file so a crash never leaves half a file.
Result<void> save(const std::filesystem::path& file, const std::map<std::string, WindowState>& states);
}  // namespace window_state

// The file lives in the application's configuration folder.
std::unique_ptr<Plugin> window_state_plugin();

}  // namespace marglets::shell
