// The models_* commands other than the download itself.
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "core/paths.h"
#include "model_downloads/internal.h"
#include "model_downloads/model_downloads.h"
#include "platform/fs.h"

namespace marglets::model_downloads {
namespace fs = std::filesystem;
namespace args = shell::args;

namespace {

// Closes the folder on each way out of each_entry, including a visitor's early stop.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Calls `visit(name, dirfd)` for each entry in listing order ("." and ".." skipped); `visit` returns
// true to stop early. Errors of opening or reading the folder are OS error texts.
template <class Visit>
Result<void> each_entry(const fs::path& dir, Visit&& visit) {
  DirHandle handle(::opendir(dir.c_str()));
  if (!handle) return fail(platform::os_error_text(errno));
  while (true) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared on each round because the visitor's own calls may have set it.
    errno = 0;
    const dirent* entry = ::readdir(handle.get());
    if (entry == nullptr) {
      if (errno != 0) return fail(platform::os_error_text(errno));
      return {};
    }
    // Points into the folder handle's own storage, which the next readdir may overwrite; a visitor
    // that keeps the name must copy it.
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (visit(name, ::dirfd(handle.get()))) return {};
  }
}

// stat with links followed; a path holding a NUL names nothing.
bool stat_path(const std::string& path, struct stat& st) {
  // c_str() would end at the NUL, so the check would answer for a shorter path than the one given.
  if (path.find('\0') != std::string::npos) return false;
  return ::stat(path.c_str(), &st) == 0;
}

// Only raises the flag; the transfer sees it in its libcurl callbacks and ends itself, so the
// download may still be running when this returns. The partial file stays for a resume. With no
// such download registered the answer is the same null.
Result<Json> models_download_cancel(const shell::AppHandle& app, const shell::InvokeRequest& req) {
  const auto kind = MARGLETS_TRY(args::required<std::string>(req, "kind"));
  const auto model_id = MARGLETS_TRY(args::required<std::string>(req, "modelId"));
  if (auto flag = app.state<DownloadRegistry>().find(DownloadRegistry::key(kind, model_id))) flag->store(true);
  return Json(nullptr);
}

Result<Json> models_get_status(const shell::AppHandle& app, const shell::InvokeRequest& req) {
  const auto kind = MARGLETS_TRY(args::required<std::string>(req, "kind"));
  const auto model_id = MARGLETS_TRY(args::required<std::string>(req, "modelId"));
  MARGLETS_TRY(validate_model_file_name(kind, model_id));
  const fs::path dir = MARGLETS_TRY(model_dir_for_kind(app, kind));
  struct stat st {};
  // A missing file, a folder or another special file gives an answer without a size.
  if (!stat_path(dir / model_id, st) || !S_ISREG(st.st_mode)) return Json{{"downloaded", false}};
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // An empty file reports its size of 0 but not as downloaded, which agrees with models_download:
  // that skips the transfer only when the model file has more than 0 bytes.
  return Json{{"downloaded", size > 0}, {"size", size}};
}

Result<Json> models_list_local_llm_files(const shell::AppHandle& app, const shell::InvokeRequest&) {
  const fs::path dir = MARGLETS_TRY(llm_models_dir(app));
  // Created first so that a folder not made yet gives an empty list, not an error from opening it.
  MARGLETS_TRY(platform::create_dir_all(dir));
  Json files = Json::array();
  MARGLETS_TRY(each_entry(dir, [&](std::string_view name, int dir_fd) {
    // A name that is not UTF-8 cannot be carried in the JSON answer. Returning false here skips
    // the entry and goes on with the walk.
    if (!is_valid_utf8(name) || name.size() <= 4 || !name.ends_with(".gguf")) return false;
    struct stat st {};
    const std::string owned(name);
    // The entry itself: a link in the folder is not a model file of it.
    if (::fstatat(dir_fd, owned.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
    files.push_back(Json{{"file", owned}, {"sizeBytes", static_cast<std::uint64_t>(st.st_size)}});
    return false;
  }));
  return files;
}

// Goes by the name alone, with no look at type or size. "ggml-base.bin" counts;
// "ggml-base.bin.partial", a download still unfinished, does not.
Result<Json> models_has_any_whisper(const shell::AppHandle& app, const shell::InvokeRequest&) {
  const fs::path dir = MARGLETS_TRY(models_dir(app));
  MARGLETS_TRY(platform::create_dir_all(dir));
  bool found = false;
  MARGLETS_TRY(each_entry(dir, [&](std::string_view name, int) {
    // Overwritten for each entry, which is sound because the first true also ends the walk.
    found = is_valid_utf8(name) && name.size() >= 5 && name.starts_with("ggml-") && name.ends_with(".bin");
    return found;
  }));
  return Json(found);
}

// Prefers the explicit path, then the named model in the models folder, and answers null when
// neither exists. The model name is checked only on the second way, so a usable explicit path wins
// even beside a bad name. Links are followed, and existence is enough: the file type is not
// examined.
Result<Json> models_resolve_whisper_path(const shell::AppHandle& app, const shell::InvokeRequest& req) {
  const auto model_id = MARGLETS_TRY(args::required<std::string>(req, "modelId"));
  const auto explicit_path = MARGLETS_TRY(args::optional<std::string>(req, "explicitPath"));
  struct stat st {};
  // A path the page may not use is passed over as a missing one: the answer never tells whether it exists.
  if (explicit_path && speech_model_path_allowed(app, *explicit_path) && stat_path(*explicit_path, st)) {
    return Json(*explicit_path);
  }
  MARGLETS_TRY(validate_model_file_name(kWhisperKind, model_id));
  const fs::path path = MARGLETS_TRY(models_dir(app)) / model_id;
  if (!stat_path(path, st)) return Json(nullptr);
  return Json(core::path_to_text(path));
}

// Removes the partial file along with the model, so the next download starts from byte 0. The
// suffix must stay the same as the one models_download gives its partial file.
Result<Json> models_delete(const shell::AppHandle& app, const shell::InvokeRequest& req) {
  const auto kind = MARGLETS_TRY(args::required<std::string>(req, "kind"));
  const auto model_id = MARGLETS_TRY(args::required<std::string>(req, "modelId"));
  // Must come before the join below, since the name arrives with the request and becomes part of a
  // path that is unlinked.
  MARGLETS_TRY(validate_model_file_name(kind, model_id));
  const fs::path model = MARGLETS_TRY(model_dir_for_kind(app, kind)) / model_id;
  // A file already gone (or one that cannot be removed) is not the caller's failure.
  (void)::unlink(model.c_str());
  (void)::unlink((model.native() + ".partial").c_str());
  return Json(nullptr);
}

Result<Json> models_free_disk_bytes(const shell::AppHandle& app, const shell::InvokeRequest&) {
  const fs::path dir = MARGLETS_TRY(models_dir(app));
  return Json(MARGLETS_TRY(ensure_dir_free_bytes(dir)));
}

}  // namespace

// The handlers private to this file are reached only through this table. models_download blocks
// until its transfer ends and so runs as a task, while the cancel merely sets a flag and touches
// no disk.
void append_model_downloads_commands(std::vector<core::Command>& table) {
  using core::RunMode;
  table.push_back({"models_download", RunMode::Task, models_download});
  table.push_back({"models_download_cancel", RunMode::Inline, models_download_cancel});
  table.push_back({"models_get_status", RunMode::Task, models_get_status});
  table.push_back({"models_list_local_llm_files", RunMode::Task, models_list_local_llm_files});
  table.push_back({"models_has_any_whisper", RunMode::Task, models_has_any_whisper});
  table.push_back({"models_resolve_whisper_path", RunMode::Task, models_resolve_whisper_path});
  table.push_back({"models_delete", RunMode::Task, models_delete});
  table.push_back({"models_free_disk_bytes", RunMode::Inline, models_free_disk_bytes});
}

}  // namespace marglets::model_downloads
