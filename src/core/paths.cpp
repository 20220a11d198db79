// The user data folder, its inner folders and the shipped programs.
#include "core/paths.h"

#include <fmt/format.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "platform/paths.h"

namespace marglets::core {
namespace {

using text::is_valid_utf8;
using text::trim;

}  // namespace

std::string path_to_text(const std::filesystem::path& path) {
  // One-way: once a byte has been replaced, the text no longer names the same file, so file
  // operations keep the path itself and use this for answers and messages.
  return text::utf8_lossy(path.native());
}

Result<std::filesystem::path> resolve_user_data_dir_from(
    const char* env_value, const std::function<Result<std::filesystem::path>()>& platform_dir) {
  // A value that is not valid UTF-8 counts as unset, the same as a blank one. " /data " gives
  // "/data"; a relative value is returned relative, and the platform's folder is then not asked
  // for.
  if (env_value != nullptr && is_valid_utf8(env_value)) {
    const auto trimmed = trim(env_value);
    if (!trimmed.empty()) return std::filesystem::path(std::string(trimmed));
  }
  auto dir = platform_dir();
  if (!dir) return fail(fmt::format("Failed to resolve app data dir: {}", dir.error()));
  return *dir;
}

Result<std::filesystem::path> resolve_user_data_dir(const shell::AppHandle& app) {
  return resolve_user_data_dir_from(std::getenv(kUserDataDirEnv), [&] { return app.app_data_dir(); });
}

Result<std::filesystem::path> resolve_sidecar_binary_from(std::string_view name,
                                                          const std::optional<std::filesystem::path>& resource_dir,
                                                          const std::optional<std::filesystem::path>& source_dir) {
  const std::filesystem::path relative = std::filesystem::path("bin") / platform::sidecar_platform() / name;
  std::vector<std::filesystem::path> candidates;
  if (resource_dir) candidates.push_back(*resource_dir / relative);
  if (source_dir) candidates.push_back(*source_dir / "resources" / relative);
  // The first regular file wins, so a shipped program hides one in the source tree. The error code
  // is not read: a candidate that is missing or cannot be examined just passes the turn to the
  // next.
  for (const auto& candidate : candidates) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;  // follows symbolic links
  }
  return fail(
      fmt::format("Bundled helper binary not found: {}. This Marglets build is missing required resources.", name));
}

Result<std::filesystem::path> resolve_sidecar_binary(const shell::AppHandle& app, std::string_view name) {
  std::optional<std::filesystem::path> resources;
  // A failed resource lookup is not reported here; it leaves one candidate fewer, and the search
  // ends in the "not found" error if nothing else matches. Normalizing drops the "." that was
  // asked for.
  if (auto dir = app.resolve_resource(".")) resources = dir->lexically_normal();
  std::optional<std::filesystem::path> source;
#ifdef MARGLETS_DEV_TREE_SIDECARS
  source = std::filesystem::path(MARGLETS_SOURCE_DIR);
#endif
  return resolve_sidecar_binary_from(name, resources, source);
}

}  // namespace marglets::core
