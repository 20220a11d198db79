#pragma once
// Where the app keeps its files, following the XDG base directory layout.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace marglets::platform {

inline constexpr std::string_view kBundleId = "io.vq.marglets";

// Reads one environment variable; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// $XDG_DATA_HOME/io.vq.marglets (default ~/.local/share).
Result<std::filesystem::path> app_data_dir();
// $XDG_STATE_HOME/io.vq.marglets/logs (default ~/.local/state).
Result<std::filesystem::path> app_log_dir();
// $XDG_CONFIG_HOME/io.vq.marglets (default ~/.config).
Result<std::filesystem::path> app_config_dir();

// Same mappings over a given environment. An XDG_* value that is unset, empty or
// relative is ignored; so is a HOME that is unset, empty or relative, which fails
// with "no home directory found" when the default is needed.
Result<std::filesystem::path> app_data_dir(const EnvLookup& env);
Result<std::filesystem::path> app_log_dir(const EnvLookup& env);
Result<std::filesystem::path> app_config_dir(const EnvLookup& env);

// The running program's file as it was at the first call (from /proc/self/exe); main() calls it first.
Result<std::filesystem::path> executable_path();
// Folder of the running program (from executable_path()).
Result<std::filesystem::path> executable_dir();
// executable_dir()/"resources".
Result<std::filesystem::path> resource_dir();

// Name of the sidecar build matching this binary.
constexpr std::string_view sidecar_platform() {
#if defined(__linux__) && defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__linux__) && defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__APPLE__) && defined(__aarch64__)
  return "mac-arm64";
#else
#error "no sidecar build exists for this platform"
#endif
}

}  // namespace marglets::platform
