// Speech model files the page names by path: the models folder, or a file the user picked.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <string>

#include "base/text.h"
#include "core/chosen_paths.h"
#include "core/paths.h"
#include "files/files.h"
#include "model_downloads/model_downloads.h"
#include "platform/unique_fd.h"
#include "shell/log.h"

namespace marglets::model_downloads {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRecordName = "chosen-model-files.json";
// The newest picks are kept; an old one only matters while a setting still names it.
constexpr std::size_t kRecordLimit = 64;

// Guards the record file for both the lookup and the update. As a function-local static it is
// created on first use, and that creation is thread-safe.
std::mutex& record_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Judges only the last path component, without regard to case, and wants something before the
// extension: "/m/Tiny.GGUF" passes, "/m/.bin" does not.
bool names_model_file(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto ends_with = [&](std::string_view ext) {
    return name.size() > ext.size() && text::iequals(name.substr(name.size() - ext.size()), ext);
  };
  return ends_with(".bin") || ends_with(".gguf");
}

// A missing, unreadable or malformed record counts as empty, so lookups find nothing and the next
// pick starts a new list. Items that are not strings are dropped.
std::vector<std::string> read_record(const fs::path& file) {
  std::vector<std::string> out;
  auto bytes = files::read_whole_file(file);
  if (!bytes) return out;
  const Json list = Json::parse(bytes->begin(), bytes->end(), nullptr, /*allow_exceptions=*/false);
  if (!list.is_array()) return out;
  for (const auto& item : list) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

// Written whole through a new file renamed into place, so a reader never sees half of it.
void write_record(const fs::path& file, const std::vector<std::string>& paths) {
  std::array<std::uint8_t, 6> random{};
  if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) return;
  std::string suffix;
  for (auto b : random) suffix += fmt::format("{:02x}", b);
  // Kept in the record's own folder because rename cannot cross file systems.
  const fs::path staging = file.parent_path() / fmt::format(".{}.{}.part", kRecordName, suffix);
  // A file name need not be UTF-8, and a strict dump would throw on such bytes. They are replaced
  // instead, so that path will not match its record later.
  const std::string text = Json(paths).dump(-1, ' ', false, Json::error_handler_t::replace);
  platform::UniqueFd fd(::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  bool ok = static_cast<bool>(fd);
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as a failure; otherwise the loop would never end.
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  // Closing can report a late write error, so it is checked before the rename. The release keeps
  // the handle from closing the descriptor twice.
  if (fd && ::close(fd.release()) != 0) ok = false;
  if (ok && ::rename(staging.c_str(), file.c_str()) == 0) return;
  ::unlink(staging.c_str());
  shell::log::warn(kLogTarget, "Could not remember the chosen model file");
}

}  // namespace

// Allows a path picked in a dialog, one inside the models folder, or a recorded pick, in that
// order. The record is compared as exact text, so another spelling of the same file does not
// match.
bool speech_model_path_allowed(const shell::AppHandle& app, std::string_view path) {
  if (path.empty()) return false;
  if (core::chosen_in_dialog(app, path)) return true;
  const auto data_dir = core::resolve_user_data_dir(app);
  if (!data_dir) return false;
  if (files::path_within(core::models_dir(*data_dir), fs::path(std::string(path)))) return true;
  if (!names_model_file(path)) return false;
  std::lock_guard lock(record_mutex());
  const auto record = read_record(*data_dir / kRecordName);
  return std::ranges::find(record, path) != record.end();
}

void remember_chosen_model_files(const shell::AppHandle& app, const std::vector<std::string>& paths) {
  const auto data_dir = core::resolve_user_data_dir(app);
  if (!data_dir) return;
  // Held from the read to the write, so that two picks at once cannot overwrite each other's
  // entry.
  std::lock_guard lock(record_mutex());
  const fs::path file = *data_dir / kRecordName;
  auto record = read_record(file);
  bool changed = false;
  for (const auto& path : paths) {
    if (!names_model_file(path) || path.empty() || path.front() != '/') continue;
    // A repeated pick moves to the newest end instead of appearing twice: a, b, c with a picked
    // again becomes b, c, a.
    std::erase(record, path);
    record.push_back(path);
    changed = true;
  }
  if (!changed) return;
  // The oldest entries stand first, so 66 entries lose the first two.
  if (record.size() > kRecordLimit) record.erase(record.begin(), record.end() - kRecordLimit);
  write_record(file, record);
}

}  // namespace marglets::model_downloads
