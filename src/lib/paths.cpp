/*
 * Finds the user data folder and the helper programs, and turns paths into valid UTF-8 text. The
 * functions that take the application only gather inputs (environment, application folders, build
 * setting) and leave the choice to their `_from` counterparts, which work without an application.
 * One reader of UTF-8 sequences serves both the check of the environment value and the replacement
 * of bad bytes in paths.
 */
#include <fmt/format.h>

#include <cstdlib>
#include <system_error>

#include "lib/lib.h"
#include "platform/paths.h"

namespace marglets::lib {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Length of the valid UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8_sequence(std::string_view s) {
  // Reads without a bounds check: `s` must not be empty, and later bytes are read only after the
  // size check below.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  std::size_t n;
  // The range allowed for the second byte; four lead bytes narrow it so that each character has
  // one encoding and stays within Unicode.
  unsigned lo = 0x80, hi = 0xBF;
  if (c < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    // E0 80 80 would be an overlong form; the first valid sequence here is E0 A0 80, U+0800.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    // F4 8F BF BF is U+10FFFF, the last code point; a second byte of 0x90 would go past it.
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  if (b(1) < lo || b(1) > hi) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  }
  return n;
}

bool is_valid_utf8(std::string_view s) {
  while (!s.empty()) {
    const auto n = utf8_sequence(s);
    if (n == 0) return false;
    s.remove_prefix(n);
  }
  return true;
}

}  // namespace

std::string path_to_text(const std::filesystem::path& path) {
  std::string_view s = path.native();
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const auto n = utf8_sequence(s);
    if (n == 0) {
      // U+FFFD stands in for one bad byte, and reading resumes at the next. A path ending in the
      // cut sequence E2 82 thus gets two of them, and the text can be longer than the path, so it
      // may not lead back to the file.
      out += "\xEF\xBF\xBD";
      s.remove_prefix(1);
    } else {
      out.append(s.substr(0, n));
      s.remove_prefix(n);
    }
  }
  return out;
}

Result<std::filesystem::path> resolve_user_data_dir_from(
    const char* env_value, const std::function<Result<std::filesystem::path>()>& platform_dir) {
  // A value that is unset, not valid UTF-8 or blank falls through to the platform's folder without
  // an error.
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
  // Order is priority: a helper among the resources wins over one in the source tree.
  if (resource_dir) candidates.push_back(*resource_dir / relative);
  if (source_dir) candidates.push_back(*source_dir / "resources" / relative);
  for (const auto& candidate : candidates) {
    // With an error code a failed lookup does not throw; it counts as not found and the next
    // candidate is tried.
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;  // follows symbolic links
  }
  return fail(fmt::format("Bundled helper binary not found: {}. This Marglets build is missing required resources.",
                          name));
}

Result<std::filesystem::path> resolve_sidecar_binary(const shell::AppHandle& app, std::string_view name) {
  std::optional<std::filesystem::path> resources;
  // A failure here only drops this candidate; the error comes later, when no candidate is a file.
  if (auto dir = app.resolve_resource(".")) resources = dir->lexically_normal();
  std::optional<std::filesystem::path> source;
#ifdef MARGLETS_DEV_TREE_SIDECARS
  source = std::filesystem::path(MARGLETS_SOURCE_DIR);
#endif
  return resolve_sidecar_binary_from(name, resources, source);
}

}  // namespace marglets::lib
