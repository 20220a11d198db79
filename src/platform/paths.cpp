/*
 * Derives the app's data, log and config folders from environment lookups, and its resource folder
 * from the running executable. The overloads without arguments pass in the process environment,
 * which can fall back to the password database for HOME; a caller's own lookup gets no such
 * fallback. Paths are only computed here, and no folder is created.
 */
#include "platform/paths.h"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace marglets::platform {
namespace {

namespace fs = std::filesystem;

// A relative value would resolve against whatever the working folder is.
std::optional<fs::path> absolute_value(const EnvLookup& env, const char* name) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  fs::path path(*value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// With var set to "data" and HOME to "/home/u", the relative value is dropped and ".local/share"
// gives "/home/u/.local/share". HOME is not consulted when var is usable.
Result<fs::path> xdg_base(const EnvLookup& env, const char* var, const char* home_default) {
  if (auto path = absolute_value(env, var)) return *path;
  auto home = absolute_value(env, "HOME");
  if (!home) return fail("no home directory found");
  return *home / home_default;
}

std::optional<std::string> passwd_home() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no limit to suggest, hence the fixed starting size.
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // ERANGE means the entry did not fit, so the buffer doubles until it does. Any other result ends
  // the loop, with found left null on an error or a missing user.
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (!found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
  // pw_dir points into the local buffer, so the text must be copied out before returning.
  return std::string(found->pw_dir);
}

// The process environment, with HOME completed from the password database when
// the variable itself is of no use.
std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  std::string_view key(name);
  if (key == "HOME" && (!value || !fs::path(value).is_absolute())) return passwd_home();
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace

Result<fs::path> app_data_dir(const EnvLookup& env) {
  return MARGLETS_TRY(xdg_base(env, "XDG_DATA_HOME", ".local/share")) / kBundleId;
}

Result<fs::path> app_log_dir(const EnvLookup& env) {
  return MARGLETS_TRY(xdg_base(env, "XDG_STATE_HOME", ".local/state")) / kBundleId / "logs";
}

Result<fs::path> app_config_dir(const EnvLookup& env) {
  return MARGLETS_TRY(xdg_base(env, "XDG_CONFIG_HOME", ".config")) / kBundleId;
}

Result<fs::path> app_data_dir() {
  return app_data_dir(process_env);
}
Result<fs::path> app_log_dir() {
  return app_log_dir(process_env);
}
Result<fs::path> app_config_dir() {
  return app_config_dir(process_env);
}

Result<fs::path> executable_path() {
  // Read once: after an update has replaced the program's folder, /proc/self/exe names the old file.
  static const Result<fs::path> recorded = []() -> Result<fs::path> {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(fmt::format("cannot read /proc/self/exe: {}", ec.message()));
    return exe;
  }();
  return recorded;
}

Result<fs::path> executable_dir() {
  return MARGLETS_TRY(executable_path()).parent_path();
}

Result<fs::path> resource_dir() {
  return MARGLETS_TRY(executable_dir()) / "resources";
}

}  // namespace marglets::platform
