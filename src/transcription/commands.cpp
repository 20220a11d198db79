// The commands of local transcription and of the temporary audio files it reads.
#include <fmt/format.h>

#include <system_error>

#include "core/paths.h"
#include "files/files.h"
#include "model_downloads/model_downloads.h"
#include "platform/fs.h"
#include "transcription/worker.h"

namespace marglets::transcription {
namespace {

namespace fs = std::filesystem;
using shell::AppHandle;
using shell::InvokeRequest;
namespace args = shell::args;

// Gives a path only when the text from the page is accepted for the temporary folder and the given
// prefix. Callers must go on with the returned path and not with the text they were sent.
std::optional<fs::path> scoped(std::string_view path, std::string_view prefix) {
  return files::scoped_temp_path(files::temp_dir(), path, prefix);
}

// The audio a run or a conversion reads: a recording in the temporary folder or a file of an entry.
Result<fs::path> resolve_transcription_audio_path(const AppHandle& app, std::string_view kind, std::string_view path) {
  // A temporary source has to be a recording. A file made by a conversion carries another prefix
  // and is refused here, although files_read_temp_audio can read it.
  if (kind == "temp") {
    auto accepted = scoped(path, files::kRecordingPrefix);
    if (!accepted) return fail("Invalid transcription audio path");
    return *accepted;
  }
  if (kind == "entry") return files::resolve_entry_audio_path(app, path);
  return fail(fmt::format("Invalid file kind: {}", kind));
}

// A refused path answers false, just as a missing file does, so the page gets an error only when
// the argument itself is bad.
Result<Json> files_temp_audio_exists(const AppHandle&, const InvokeRequest& req) {
  const auto file_path = MARGLETS_TRY(args::required<std::string>(req, "filePath"));
  const auto accepted = scoped(file_path, files::kRecordingPrefix);
  // With an error code, is_regular_file reports trouble such as a denied folder as false instead
  // of throwing.
  std::error_code ec;
  return Json(accepted && fs::is_regular_file(*accepted, ec));
}

Result<Json> files_read_temp_audio(const AppHandle&, const InvokeRequest& req) {
  const auto file_path = MARGLETS_TRY(args::required<std::string>(req, "filePath"));
  auto accepted = scoped(file_path, files::kRecordingPrefix);
  // Recordings are tried first, then conversions, so the page can read both kinds of temporary
  // audio.
  if (!accepted) accepted = scoped(file_path, files::kConvertPrefix);
  if (!accepted) return fail(fmt::format("Invalid temp audio path: {}", file_path));
  auto bytes = files::read_whole_file(*accepted);
  if (!bytes) return fail(fmt::format("Failed to read temp audio: {}", bytes.error()));
  // Moved, not copied, into a binary JSON value, since a recording can be large.
  return Json::binary(std::move(*bytes));
}

// The result type differs from the neighbouring commands so that a failure in processing can carry
// the code kUnreadableRecording beside its text. Problems with the arguments or with finding
// ffmpeg return earlier, without that code.
core::CommandResult files_save_recording_wav(const AppHandle& app, const InvokeRequest& req) {
  const auto bytes = MARGLETS_TRY(args::required<shell::Bytes>(req, "bytes"));
  const auto trim = MARGLETS_TRY(args::optional<Json>(req, "trimEndSeconds"));
  // The type is tested first, because reading a string as a double would throw. Writing it as "not
  // at least 0" also refuses NaN, which a plain "less than 0" would let through: 1.5 passes, -1
  // and "2" do not.
  if (trim && (!trim->is_number() || !(trim->get<double>() >= 0))) {
    return fail(args::invalid_args("trimEndSeconds", req.command, "expected a number of seconds, 0 or more"));
  }
  const auto ffmpeg = MARGLETS_TRY(core::resolve_sidecar_binary(app, "ffmpeg"));
  // Leaving out trimEndSeconds means 0, the same as asking for no trimming.
  auto saved = save_recording_wav_with(ffmpeg, bytes, trim ? trim->get<double>() : 0);
  if (!saved) {
    return std::unexpected(
        core::CommandError(kUnreadableRecording, fmt::format("Failed to process recording: {}", saved.error())));
  }
  return Json{{"filePath", core::path_to_text(saved->path)}, {"durationSec", saved->duration_sec}};
}

// Takes conversions alone; a path with another prefix is ignored, so recordings are not deleted
// through this command. The answer is null in either case, and the page cannot tell whether
// anything was removed.
Result<Json> transcribe_cleanup_temp(const AppHandle&, const InvokeRequest& req) {
  const auto path = MARGLETS_TRY(args::required<std::string>(req, "path"));
  if (const auto accepted = scoped(path, files::kConvertPrefix)) remove_conversion(*accepted);
  return Json(nullptr);
}

Result<Json> transcribe_convert_to_wav(const AppHandle& app, const InvokeRequest& req) {
  const auto file_kind = MARGLETS_TRY(args::required<std::string>(req, "fileKind"));
  const auto path = MARGLETS_TRY(args::required<std::string>(req, "path"));
  // The source is settled before the conversion starts, so an unknown file kind or a refused path
  // creates no output file.
  const auto input = MARGLETS_TRY(resolve_transcription_audio_path(app, file_kind, path));
  const auto output = MARGLETS_TRY(convert_to_wav(app, input));
  return Json(core::path_to_text(output));
}

// Checks the request and hands it to the runtime. What is wrong with the arguments, the entry id
// or the audio path fails this command directly; what goes wrong after the hand-over cannot be
// returned here.
Result<Json> transcribe_run(const AppHandle& app, const InvokeRequest& req) {
  WorkerInput input;
  input.entry_id = MARGLETS_TRY(args::required<std::string>(req, "entryId"));
  const auto file_kind = MARGLETS_TRY(args::required<std::string>(req, "fileKind"));
  const auto path = MARGLETS_TRY(args::required<std::string>(req, "path"));
  input.model_path = MARGLETS_TRY(args::required<std::string>(req, "modelPath"));
  input.language = MARGLETS_TRY(args::optional<std::string>(req, "language"));
  input.threads = MARGLETS_TRY(args::optional<std::uint32_t>(req, "threads"));
  input.file_id = MARGLETS_TRY(args::optional<std::string>(req, "fileId"));

  // Checked before the task is spawned, so the worker starts with an entry id that has passed.
  MARGLETS_TRY(files::validate_entry_id(input.entry_id));
  input.audio_path = MARGLETS_TRY(resolve_transcription_audio_path(app, file_kind, path));
  // The verdict on the model travels with the input and does not fail the command here, so a model
  // that is not allowed still gets an answer of null and a spawned task.
  input.model_allowed = model_downloads::speech_model_path_allowed(app, input.model_path);
  // Detached: the outcome reaches the page as events; nothing waits for the task.
  app.runtime().spawn([app, input = std::move(input)] { run_transcription_worker(app, input); });
  // Says that the run was queued, not that it has finished or will succeed.
  return Json(nullptr);
}

}  // namespace

// The functions above are local to this source, so this table is the way to reach them. The name
// and the function are paired by hand: renaming one does not change the other. Entries are
// appended and leave what the table already holds in place.
void append_transcription_commands(std::vector<core::Command>& table) {
  table.push_back({"files_temp_audio_exists", core::RunMode::Task, files_temp_audio_exists});
  table.push_back({"files_read_temp_audio", core::RunMode::Task, files_read_temp_audio});
  table.push_back({"files_save_recording_wav", core::RunMode::Task, files_save_recording_wav});
  table.push_back({"transcribe_cleanup_temp", core::RunMode::Task, transcribe_cleanup_temp});
  table.push_back({"transcribe_convert_to_wav", core::RunMode::Task, transcribe_convert_to_wav});
  table.push_back({"transcribe_run", core::RunMode::Task, transcribe_run});
}

}  // namespace marglets::transcription
