// Validation and resolution of entry ids, file names, entry audio paths and temporary files.
#include "core/paths.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "files/files.h"
#include "files/internal.h"

namespace marglets::files {
namespace fs = std::filesystem;

namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The path with every link resolved, or nothing. A path that does not exist resolves only as a plain
// name in a folder that does; a "." or ".." after a missing folder, a path through a file, a link that
// leads nowhere or any other failure is refused: their text says nothing about where they lead.
std::optional<fs::path> resolve_or_refuse(const fs::path& path, int depth = 0) {
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (!ec) return canonical;
  if (ec != std::errc::no_such_file_or_directory || depth > 64) return std::nullopt;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return std::nullopt;
  while (!absolute.has_filename() && absolute.has_relative_path()) absolute = absolute.parent_path();  // "a/"
  const fs::path name = absolute.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  auto parent = resolve_or_refuse(absolute.parent_path(), depth + 1);
  if (!parent) return std::nullopt;
  fs::path resolved = *parent / name;
  // The path returned is the one checked: a link here (one that leads nowhere) is refused.
  struct stat st {};
  if (::lstat(resolved.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return std::nullopt;
  return resolved;
}

bool starts_with_components(const fs::path& path, const fs::path& prefix) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
    if (p == path.end() || *p != *q) return false;
  }
  return true;
}

}  // namespace

Result<void> validate_entry_id(std::string_view id) {
  bool ok = id.size() == 36;
  for (std::size_t i = 0; ok && i < id.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23)
      ok = id[i] == '-';
    else
      ok = is_hex(id[i]);
  }
  ok = ok && id[14] >= '1' && id[14] <= '5';
  ok = ok && std::string_view("89abAB").find(id[19]) != std::string_view::npos;
  if (!ok) return fail(fmt::format("Invalid entry ID: {}", id));
  return {};
}

Result<void> validate_filename(std::string_view name) {
  const bool bad = name.empty() || name == "." || name == ".." ||
                   name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
  if (bad) return fail(fmt::format("Invalid filename: {}", name));
  return {};
}

Result<fs::path> entries_dir(const shell::AppHandle& app) {
  return core::entries_dir(MARGLETS_TRY(core::resolve_user_data_dir(app)));
}

fs::path normalize_path_lexically(const fs::path& path) {
  fs::path out;
  for (const auto& part : path) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (out.has_relative_path()) out = out.parent_path();
      continue;
    }
    out /= part;
  }
  return out;
}

std::optional<fs::path> path_within(const fs::path& root, const fs::path& candidate) {
  const auto r = resolve_or_refuse(root);
  auto c = resolve_or_refuse(candidate);
  if (!r || !c) return std::nullopt;
  if (c->native() == r->native() || starts_with_components(*c, *r)) return c;
  return std::nullopt;
}

Result<ResolvedAudioPath> resolve_audio_path_detail(const fs::path& user_data_dir, std::string_view audio_path) {
  const fs::path root = core::entries_dir(user_data_dir);
  fs::path candidate;
  if (!audio_path.empty() && audio_path.front() == '/') {
    candidate = fs::path(std::string(audio_path));
  } else {
    std::string_view rest = audio_path;
    if (rest.starts_with("./")) rest.remove_prefix(2);
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
      const auto slash = rest.find('/', start);
      parts.push_back(rest.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    if (parts.size() != 3 || parts[0] != core::kEntriesFolder)
      return fail(fmt::format("Invalid app audio path: {}", audio_path));
    MARGLETS_TRY(validate_entry_id(parts[1]));
    MARGLETS_TRY(validate_filename(parts[2]));
    candidate = user_data_dir / std::string(rest);
  }
  // The entries folder is a folder of the data folder: one that is a link leads out of it.
  struct stat st {};
  const bool root_is_link = ::lstat(root.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  auto resolved = root_is_link ? std::nullopt : path_within(root, candidate);
  if (!resolved) return fail(fmt::format("Audio path escapes entries directory: {}", audio_path));
  return ResolvedAudioPath{std::move(*resolved), normalize_path_lexically(candidate)};
}

Result<fs::path> resolve_entry_audio_path_in(const fs::path& user_data_dir, std::string_view audio_path) {
  return MARGLETS_TRY(resolve_audio_path_detail(user_data_dir, audio_path)).resolved;
}

Result<fs::path> resolve_entry_audio_path(const shell::AppHandle& app, std::string_view audio_path) {
  return resolve_entry_audio_path_in(MARGLETS_TRY(core::resolve_user_data_dir(app)), audio_path);
}

fs::path temp_dir() {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && *dir != '\0') return fs::path(dir);
  return fs::path("/tmp");
}

std::optional<fs::path> scoped_temp_path(const fs::path& temp_folder, std::string_view path, std::string_view prefix) {
  const fs::path given{std::string(path)};
  const fs::path name = given.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  // Anyone may plant a link in a shared temporary folder; only the file itself is ours to take, so the
  // name is looked up (not followed) in its resolved folder.
  const auto folder = path_within(temp_folder, given.parent_path());
  if (!folder) return std::nullopt;
  fs::path resolved = *folder / name;
  if (!is_valid_utf8(name.native()) || !name.native().starts_with(prefix)) return std::nullopt;
  struct stat st {};
  if (::lstat(resolved.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return std::nullopt;
  return resolved;
}

}  // namespace marglets::files
