// The files_* commands and db_url.
#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <memory>
#include <string>
#include <system_error>

#include "core/chosen_paths.h"
#include "core/paths.h"
#include "files/files.h"
#include "files/internal.h"
#include "platform/fs.h"
#include "shell/log.h"
#include "shell/plugins/dialog/dialog.h"

namespace marglets::files {
namespace fs = std::filesystem;
namespace args = shell::args;
using core::path_to_text;

namespace {

std::string with_cause(std::string_view what, const std::string& cause) {
  return fmt::format("{}: {}", what, cause);
}

// The entry's folder, opened (and made when `create`) only when it is a folder of its own inside the
// entries folder. `what` names the failure: "Failed to create entry dir" and the like.
Result<EntryDir> entry_dir(const shell::AppHandle& app, std::string_view entry_id, bool create, std::string_view what) {
  // The ID becomes a folder name below, so it is checked before anything is opened or made.
  MARGLETS_TRY(validate_entry_id(entry_id));
  const fs::path data_dir = MARGLETS_TRY(core::resolve_user_data_dir(app));
  // With `create` false a missing folder is no failure: the result then has its path but an
  // invalid descriptor, which callers passing false must test before using it.
  auto dir = open_entry_dir(data_dir, entry_id, create);
  if (!dir) return fail(with_cause(what, dir.error()));
  return std::move(*dir);
}

// The returned text is what the page later hands to files_delete_temp_audio or
// files_move_temp_into_entry; both accept it because the file lies in the temporary folder and its
// name starts with the recording prefix.
Result<Json> files_save_temp_audio(const shell::AppHandle&, const shell::InvokeRequest& req) {
  const auto bytes = MARGLETS_TRY(args::required<shell::Bytes>(req, "bytes"));
  const auto extension = MARGLETS_TRY(args::required<std::string>(req, "extension"));
  // The extension goes into the file name unchanged, so this short list also keeps separators and
  // other odd text out of the path. The match is exact: "WAV" is refused.
  if (extension != "webm" && extension != "wav") {
    return fail(fmt::format("Unsupported temp audio extension: {}", extension));
  }
  auto saved = create_temp_recording(extension, bytes);
  if (!saved) return fail(with_cause("Failed to save temp audio", saved.error()));
  return Json(path_to_text(*saved));
}

Result<Json> files_delete_temp_audio(const shell::AppHandle&, const shell::InvokeRequest& req) {
  const auto file_path = MARGLETS_TRY(args::required<std::string>(req, "filePath"));
  // The prefix narrows this to recordings: a "marglets-convert-" file in the same folder is
  // refused. From here on the resolved path is used, not the page's text.
  const auto scoped = scoped_temp_path(temp_dir(), file_path, kRecordingPrefix);
  if (!scoped) {
    shell::log::warn(kLogTarget, "Refused to delete non-scoped temp file: {}", file_path);
    return Json(false);
  }
  // Cleanup is best effort: a file already gone, a refused path and a failed unlink all answer
  // false, the last two with a log line. The request itself fails only on a bad argument.
  auto removed = unlink_if_present(*scoped);
  if (removed) return Json(*removed);
  shell::log::warn(kLogTarget, "Could not delete temp audio file {}: {}", file_path, removed.error());
  return Json(false);
}

Result<Json> files_ensure_entry_dir(const shell::AppHandle& app, const shell::InvokeRequest& req) {
  const auto entry_id = MARGLETS_TRY(args::required<std::string>(req, "entryId"));
  // An existing folder is simply opened, so repeating the call is harmless and gives the same
  // path.
  const auto dir = MARGLETS_TRY(entry_dir(app, entry_id, /*create=*/true, "Failed to create entry dir"));
  return Json(path_to_text(dir.path));
}

Result<Json> files_list_entry_wav_files(const shell::AppHandle& app, const shell::InvokeRequest& req) {
  const auto entry_id = MARGLETS_TRY(args::required<std::string>(req, "entryId"));
  const auto dir = MARGLETS_TRY(entry_dir(app, entry_id, /*create=*/false, "Failed to read entry dir"));
  // An entry without a folder has no takes yet, so the answer is an empty list rather than an
  // error.
  if (!dir.fd) return Json::array();
  // Bare names in the order the folder yields them, not sorted. The suffix match is
  // case-sensitive: "a.wav" is listed, "a.WAV" is not.
  auto names = list_wav_files(dir.fd.get());
  if (!names) return fail(with_cause("Failed to read entry dir", names.error()));
  return Json(std::move(*names));
}

Result<Json> files_delete_entry_audio(const shell::AppHandle& app, const shell::InvokeRequest& req) {
  const auto audio_path = MARGLETS_TRY(args::required<std::string>(req, "audioPath"));
  const fs::path data_dir = MARGLETS_TRY(core::resolve_user_data_dir(app));
  const auto path = MARGLETS_TRY(resolve_audio_path_detail(data_dir, audio_path));
  // A take that is a link is removed as a link; its target may be another take.
  fs::path target = path.resolved;
  struct stat st {};
  // lstat looks at the name itself, not at what it leads to. If b.wav is a link to a.wav,
  // `resolved` is a.wav, but the target becomes b.wav in its own folder, so a.wav survives.
  if (::lstat(path.named.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // `named` has not had its links followed, so its folder is resolved and checked against the
    // entries folder again. Only the last component stays unresolved, which is what lets unlink
    // remove the link itself.
    const auto parent = path_within(core::entries_dir(data_dir), path.named.parent_path());
    if (!parent) return fail(fmt::format("Audio path escapes entries directory: {}", audio_path));
    target = *parent / path.named.filename();
  }
  // unlink, never a folder removal: a path naming an entry folder (or the entries folder) is refused.
  auto removed = unlink_if_present(target);
  if (!removed) return fail(with_cause("Failed to delete audio file", removed.error()));
  // False means there was nothing to unlink.
  return Json(*removed);
}

Result<Json> files_delete_entry_dir(const shell::AppHandle& app, const shell::InvokeRequest& req) {
  const auto entry_id = MARGLETS_TRY(args::required<std::string>(req, "entryId"));
  const auto dir = MARGLETS_TRY(entry_dir(app, entry_id, /*create=*/false, "Failed to delete entry dir"));
  // A folder that is already gone answers false, so the page can tell this from a removal without
  // handling an error.
  if (!dir.fd) return Json(false);
  // The removal works by path and takes the whole tree; it relies on entry_dir having checked the
  // ID and opened the folder without following a link.
  auto removed = remove_entry_folder(dir);
  if (!removed) return fail(with_cause("Failed to delete entry dir", removed.error()));
  return Json(true);
}

Result<Json> files_move_temp_into_entry(const shell::AppHandle& app, const shell::InvokeRequest& req) {
  const auto temp_path = MARGLETS_TRY(args::required<std::string>(req, "tempPath"));
  const auto entry_id = MARGLETS_TRY(args::required<std::string>(req, "entryId"));
  const auto filename = MARGLETS_TRY(args::required<std::string>(req, "filename"));
  // The ID, the file name and the source are all checked before the entry folder is made, so a
  // refused request leaves no new folder behind.
  MARGLETS_TRY(validate_entry_id(entry_id));
  MARGLETS_TRY(validate_filename(filename));
  const auto source = scoped_temp_path(temp_dir(), temp_path, kRecordingPrefix);
  if (!source) return fail(fmt::format("Invalid temp recording path: {}", temp_path));
  const auto dir = MARGLETS_TRY(entry_dir(app, entry_id, /*create=*/true, "Failed to create entry dir"));
  // move_file tries this rename first and on failure copies the file and unlinks the source, which
  // covers a temporary folder on another file system. Either way an existing file called
  // `filename` is replaced.
  auto moved = move_file(*source, dir.fd.get(), filename, ::renameat);
  if (!moved) return fail(with_cause("Failed to move recording", moved.error()));
  return Json(path_to_text(dir.path / filename));
}

Result<Json> files_copy_into_entry(const shell::AppHandle& app, const shell::InvokeRequest& req) {
  const auto source_path = MARGLETS_TRY(args::required<std::string>(req, "sourcePath"));
  const auto entry_id = MARGLETS_TRY(args::required<std::string>(req, "entryId"));
  const auto filename = MARGLETS_TRY(args::required<std::string>(req, "filename"));
  MARGLETS_TRY(validate_entry_id(entry_id));
  MARGLETS_TRY(validate_filename(filename));
  const fs::path data_dir = MARGLETS_TRY(core::resolve_user_data_dir(app));
  // The page names the source; only a file the user picked in the open dialog (or one already in an
  // entry) may be copied in, or the page could read any file through the entry.
  fs::path source(source_path);
  // The comparison is by exact text, so the page must send the path just as the dialog gave it;
  // another spelling of the same file falls through to the entries check.
  if (!core::chosen_in_dialog(app, source_path)) {
    auto inside = path_within(core::entries_dir(data_dir), source);
    if (!inside)
      return fail(fmt::format("Failed to copy audio file: not a file chosen in the dialog: {}", source_path));
    // The copy opens the resolved path that passed the check, not the text the page sent.
    source = *inside;
  }
  const auto dir = MARGLETS_TRY(entry_dir(app, entry_id, /*create=*/true, "Failed to create entry dir"));
  // Links are followed because a picked file may be one. The bytes go to a temporary name in the
  // entry folder and are renamed at the end, so `filename` never shows a half-written copy and an
  // older file stays until the new one is complete.
  auto copied = copy_regular_file(source, dir.fd.get(), filename, /*follow_links=*/true);
  if (!copied) return fail(with_cause("Failed to copy audio file", copied.error()));
  return Json(path_to_text(dir.path / filename));
}

Result<Json> files_stat_entry_audio(const shell::AppHandle& app, const shell::InvokeRequest& req) {
  const auto audio_path = MARGLETS_TRY(args::required<std::string>(req, "audioPath"));
  const fs::path path = MARGLETS_TRY(resolve_entry_audio_path(app, audio_path));
  // Two layers: the outer result holds a system error, the inner optional is empty when the file
  // is missing.
  auto size = size_if_present(path);
  if (!size) return fail(with_cause("Failed to stat audio file", size.error()));
  // `exists` is needed because a size of 0 is ambiguous: an empty take gives 0 with true, a
  // missing one 0 with false.
  if (!*size) return Json{{"sizeBytes", 0}, {"exists", false}};
  return Json{{"sizeBytes", **size}, {"exists", true}};
}

Result<Json> files_read_entry_audio(const shell::AppHandle& app, const shell::InvokeRequest& req) {
  const auto audio_path = MARGLETS_TRY(args::required<std::string>(req, "audioPath"));
  const fs::path path = MARGLETS_TRY(resolve_entry_audio_path(app, audio_path));
  // The whole take is held in memory. Unlike files_stat_entry_audio, a missing file is an error
  // here.
  auto bytes = read_whole_file(path);
  if (!bytes) return fail(with_cause("Failed to read audio file", bytes.error()));
  return Json::binary(std::move(*bytes));
}

// Shows the save dialog on the main thread and waits for the answer; nullopt when cancelled.
std::optional<fs::path> ask_save_path(const shell::AppHandle& app, shell::SaveDialogOptions options) {
  // A promise cannot be copied, and both the posted closure and the dialog's callback need it, so
  // they share it by pointer.
  auto answer = std::make_shared<std::promise<std::optional<fs::path>>>();
  auto chosen = answer->get_future();
  // The application handle and the options are captured by value because the closure runs later,
  // on another thread.
  app.runtime().post_to_main([app, options = std::move(options), answer]() mutable {
    shell::show_save_dialog(app, std::move(options), [answer](std::optional<fs::path> path) {
      try {
        answer->set_value(std::move(path));
      } catch (const std::future_error&) {  // answered already
      }
    });
  });
  try {
    // Blocks the calling task until the dialog answers. Do not call this from the main thread,
    // which must stay free to show the dialog.
    return chosen.get();
  } catch (const std::future_error&) {  // the dialog went without an answer: nothing was chosen
    return std::nullopt;
  }
}

Result<Json> files_save_text_file(const shell::AppHandle& app, const shell::InvokeRequest& req) {
  const auto contents = MARGLETS_TRY(args::required<std::string>(req, "contents"));
  const auto default_path = MARGLETS_TRY(args::optional<std::string>(req, "defaultPath"));
  const auto title = MARGLETS_TRY(args::optional<std::string>(req, "title"));
  shell::SaveDialogOptions options;
  options.title = title.value_or("Export as Markdown");
  options.filters = {{"Markdown", {"md"}}};
  // Only a suggestion for the dialog, so it is not checked; the path that gets written is the one
  // the user confirms.
  if (default_path) options.default_path = fs::path(*default_path);

  const auto chosen = ask_save_path(app, std::move(options));
  // Cancelling answers null, which the page can tell apart from a failure and from a saved path.
  if (!chosen) return Json(nullptr);
  // A relative path would be written under whatever the process's current folder happens to be, so
  // it is refused.
  if (chosen->empty() || !chosen->is_absolute()) {
    return fail(fmt::format("Failed to resolve save path: not an absolute file path: {}", path_to_text(*chosen)));
  }
  // An existing file is truncated and rewritten in place.
  auto written = write_text_file(*chosen, contents);
  if (!written) return fail(with_cause("Failed to write text file", written.error()));
  return Json(path_to_text(*chosen));
}

Result<Json> db_url(const shell::AppHandle& app, const shell::InvokeRequest&) {
  const fs::path db = MARGLETS_TRY(database_file(app));
  // SQLite can create a missing database file but not its folder, so the folder is made before the
  // page gets the URL.
  if (auto made = platform::create_dir_all(db.parent_path()); !made) {
    return fail(with_cause("Failed to create database dir", made.error()));
  }
  return Json(database_url(db));
}

}  // namespace

Result<fs::path> database_file(const shell::AppHandle& app) {
  const fs::path file = core::database_dir(MARGLETS_TRY(core::resolve_user_data_dir(app))) / core::kDatabaseFileName;
  // The SQL plugin compares database paths: a relative one would name another file after a change of folder.
  std::error_code ec;
  // Joins a relative path to the current folder without following links, and the file need not
  // exist. With the data folder set to "data" and the current folder /srv, the result is
  // /srv/data/database/app.db.
  fs::path absolute = fs::absolute(file, ec);
  if (ec) return fail(fmt::format("Failed to resolve the database path: {}", platform::os_error_text(ec.value())));
  return absolute;
}

std::string database_url(const fs::path& file) {
  // For /srv/data/database/app.db this gives "sqlite:/srv/data/database/app.db". Build the URL
  // here wherever it is needed, so that its text stays identical.
  return "sqlite:" + path_to_text(file);
}

// Command names are views, so they must outlive the table; literals do. Append everything before
// the first dispatch, since growing the vector moves the commands that running tasks refer to.
void append_files_commands(std::vector<core::Command>& table) {
  using core::RunMode;
  // Inline: it makes at most a few folders, and the answer is ready before dispatch returns. The
  // others do file work of unknown length and run as tasks.
  table.push_back({"db_url", RunMode::Inline, db_url});
  table.push_back({"files_save_temp_audio", RunMode::Task, files_save_temp_audio});
  table.push_back({"files_delete_temp_audio", RunMode::Task, files_delete_temp_audio});
  table.push_back({"files_ensure_entry_dir", RunMode::Task, files_ensure_entry_dir});
  table.push_back({"files_list_entry_wav_files", RunMode::Task, files_list_entry_wav_files});
  table.push_back({"files_delete_entry_audio", RunMode::Task, files_delete_entry_audio});
  table.push_back({"files_delete_entry_dir", RunMode::Task, files_delete_entry_dir});
  table.push_back({"files_move_temp_into_entry", RunMode::Task, files_move_temp_into_entry});
  table.push_back({"files_copy_into_entry", RunMode::Task, files_copy_into_entry});
  table.push_back({"files_stat_entry_audio", RunMode::Task, files_stat_entry_audio});
  table.push_back({"files_read_entry_audio", RunMode::Task, files_read_entry_audio});
  // Must stay a task: its body waits for a dialog that the main thread shows.
  table.push_back({"files_save_text_file", RunMode::Task, files_save_text_file});
}

}  // namespace marglets::files
