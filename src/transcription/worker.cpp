// The conversion with ffmpeg and the transcription worker around whisper-cli.
#include "transcription/worker.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <exception>
#include <mutex>
#include <random>
#include <set>
#include <system_error>

#include "base/text.h"
#include "core/paths.h"
#include "files/files.h"
#include "platform/child_process.h"
#include "platform/fs.h"
#include "shell/log.h"

namespace marglets::transcription {
namespace {

namespace fs = std::filesystem;

std::uint32_t random_u32() {
  std::uint32_t value = 0;
  if (::getrandom(&value, sizeof value, 0) == static_cast<ssize_t>(sizeof value)) return value;
  return std::random_device{}();
}

std::int64_t now_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;  // a clock before the epoch counts as 0
}

// The conversions made by this process and not yet removed.
struct Conversions {
  std::mutex mutex;
  std::set<fs::path> paths;
};

Conversions& conversions() {
  static auto* shared = new Conversions;  // never destroyed: still in use while the process exits
  return *shared;
}

void track_conversion(const fs::path& path) {
  auto& all = conversions();
  std::lock_guard lock(all.mutex);
  all.paths.insert(path);
}

void untrack_conversion(const fs::path& path) {
  auto& all = conversions();
  std::lock_guard lock(all.mutex);
  all.paths.erase(path);
}

// A new file for ffmpeg to write, created exclusively so that two conversions (or anyone else's file of
// that name) never share it. The random part keeps conversions of the same millisecond apart.
Result<fs::path> create_conversion_file(const fs::path& dir) {
  int error = EEXIST;
  for (int attempt = 0; attempt < 16 && error == EEXIST; ++attempt) {
    fs::path path = dir / fmt::format("{}{}-{:08x}.wav", files::kConvertPrefix, now_millis(), random_u32());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      track_conversion(path);
      return path;
    }
    error = errno;
  }
  return fail(fmt::format("Failed to create conversion output: {}", platform::os_error_text(error)));
}

bool is_nonempty_regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && fs::file_size(path, ec) > 0 && !ec;
}

// Our placeholder is dropped when ffmpeg never wrote into it; anything ffmpeg wrote stays.
void remove_if_empty(const fs::path& path) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec) && fs::file_size(path, ec) == 0 && !ec && fs::remove(path, ec)) {
    untrack_conversion(path);
  }
}

bool has_wav_extension(const fs::path& path) {
  return text::iequals(path.extension().native(), ".wav");
}

Json transcript_json(const Transcript& transcript) {
  Json segments = Json::array();
  for (const auto& s : transcript.segments) segments.push_back({{"start", s.start}, {"end", s.end}, {"text", s.text}});
  return {{"text", transcript.text}, {"segments", std::move(segments)}};
}

// Steps from the conversion to the parsed output. `converted` is set as soon as a conversion exists, so
// the caller deletes it whatever happens next.
Result<Transcript> transcribe(const WorkerEnv& env, const WorkerInput& input, std::optional<fs::path>& converted) {
  fs::path wav = input.audio_path;
  if (!has_wav_extension(input.audio_path)) {
    env.emit(worker_status_event(input.entry_id, "converting"));
    const auto ffmpeg = MARGLETS_TRY(env.resolve_sidecar("ffmpeg"));
    converted = MARGLETS_TRY(convert_to_wav_with(ffmpeg, input.audio_path, env.temp_dir));
    wav = *converted;
  }

  const auto whisper = MARGLETS_TRY(env.resolve_sidecar("whisper-cli"));
  std::error_code ec;
  if (!fs::is_regular_file(input.model_path, ec)) {
    return fail(fmt::format("Model file not found at path: {}", input.model_path));
  }

  const auto args = whisper_args(input.model_path, wav.string(), input.language, input.threads);
  shell::log::info(kLogTarget, "[LocalWhisper] Spawning: {} {}", core::path_to_text(whisper), format_arg_list(args));

  // This thread waits for it to the end, so the child is tied to it and cannot outlive the program.
  auto child = platform::ChildProcess::spawn(
      whisper, args, {.out = platform::Stdio::Null, .err = platform::Stdio::Pipe, .parent_death_signal = SIGKILL});
  if (!child) return fail(fmt::format("Failed to spawn whisper.cpp: {}", child.error()));

  // Standard error is read to its end whatever it holds: a line that is not UTF-8 is read lossily, so
  // the child can never block on a full pipe while we wait for it.
  KeptErrorText kept;
  platform::LineReader lines(child->stderr_pipe().get(), 8192);
  for (;;) {
    auto line = lines.next();
    if (!line || !*line) break;
    const std::string text = utf8_lossy(**line);
    if (const auto progress = parse_progress_line(text)) {
      env.emit(worker_status_event(input.entry_id, "transcribing", progress));
    }
    kept.append_line(text);
  }
  child->stderr_pipe().reset();

  const auto status = child->wait();
  const fs::path json_path = wav.string() + ".json";
  if (!status) {
    return fail(fmt::format("whisper.cpp wait failed: {}", status.error()));
  }
  if (!status->success()) {
    fs::remove(json_path, ec);
    return fail(fmt::format("Whisper.cpp exited with {}: {}", status->describe(), kept.text()));
  }

  auto bytes = files::read_whole_file(json_path);
  fs::remove(json_path, ec);
  if (!bytes) return fail(fmt::format("Whisper.cpp JSON output file not found: {}", bytes.error()));
  // Bytes that are not UTF-8 (a character split across tokens) are replaced, not the whole transcript lost.
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return parse_whisper_json(utf8_lossy(text));
}

}  // namespace

Result<fs::path> convert_to_wav_with(const fs::path& ffmpeg, const fs::path& input, const fs::path& temp_dir) {
  const fs::path output = MARGLETS_TRY(create_conversion_file(temp_dir));
  const std::vector<std::string> args = {"-i", input.string(), "-ar", "16000", "-ac",
                                         "1",  "-sample_fmt",  "s16", "-y",    output.string()};
  auto run = platform::run_and_capture(ffmpeg, args);
  if (!run) {
    remove_if_empty(output);
    return fail(fmt::format("Failed to spawn ffmpeg: {}", run.error()));
  }
  if (!run->status.success()) {
    remove_if_empty(output);
    return fail(
        fmt::format("ffmpeg exited with {}: {}", run->status.describe(), last_chars(utf8_lossy(run->err), 500)));
  }
  if (!is_nonempty_regular_file(output)) {
    remove_if_empty(output);
    return fail("ffmpeg conversion produced no output file");
  }
  return output;
}

void remove_conversion(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  untrack_conversion(path);
}

void remove_conversions_left() {
  auto& all = conversions();
  std::lock_guard lock(all.mutex);
  for (const auto& path : all.paths) {
    std::error_code ec;
    fs::remove(path, ec);
  }
  all.paths.clear();
}

Result<fs::path> convert_to_wav(const shell::AppHandle& app, const fs::path& input) {
  const auto ffmpeg = MARGLETS_TRY(core::resolve_sidecar_binary(app, "ffmpeg"));
  return convert_to_wav_with(ffmpeg, input, files::temp_dir());
}

namespace {

// `event` with "fileId" after "entryId", when the run names its take.
Json with_file_id(const Json& event, const std::optional<std::string>& file_id) {
  if (!file_id) return event;
  Json out = Json::object();
  for (const auto& [key, value] : event.items()) {
    out[key] = value;
    if (key == "entryId") out["fileId"] = *file_id;
  }
  return out;
}

}  // namespace

void run_worker(const WorkerEnv& base_env, const WorkerInput& input) {
  WorkerEnv env = base_env;
  env.emit = [&base_env, &input](const Json& event) { base_env.emit(with_file_id(event, input.file_id)); };
  env.emit(worker_status_event(input.entry_id, "transcribing"));
  std::optional<fs::path> converted;
  Result<Transcript> outcome = fail("");
  try {
    outcome = transcribe(env, input, converted);
  } catch (const std::exception& e) {
    // Exactly one final event even then.
    outcome = fail(fmt::format("Transcription worker failed: {}", e.what()));
  }
  if (converted) remove_conversion(*converted);
  if (outcome) {
    shell::log::info(kLogTarget, "[Transcription] Completed for {}: {} segments", input.entry_id,
                     outcome->segments.size());
    env.emit(Json{{"type", "success"}, {"entryId", input.entry_id}, {"result", transcript_json(*outcome)}});
  } else {
    shell::log::error(kLogTarget, "[Transcription] Failed for {}: {}", input.entry_id, outcome.error());
    env.emit(Json{{"type", "error"}, {"entryId", input.entry_id}, {"error", outcome.error()}});
  }
}

void run_transcription_worker(const shell::AppHandle& app, const WorkerInput& input) {
  WorkerEnv env{
      .resolve_sidecar = [app](std::string_view name) { return core::resolve_sidecar_binary(app, name); },
      .emit = [app](const Json& event) { app.emit(kWorkerEvent, event); },
      .temp_dir = files::temp_dir(),
  };
  run_worker(env, input);
}

}  // namespace marglets::transcription
