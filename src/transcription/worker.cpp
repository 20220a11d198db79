// The conversion with ffmpeg and the transcription worker around whisper-cli.
#include "transcription/worker.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>

#include "base/text.h"
#include "core/paths.h"
#include "files/files.h"
#include "platform/child_process.h"
#include "platform/fs.h"
#include "platform/unique_fd.h"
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

// The conversions made by this process and not yet removed, each with the descriptor that holds its lock:
// a conversion nobody holds is left from a run that is gone. `mutex` guards the map.
struct Conversions {
  std::mutex mutex;
  std::map<fs::path, platform::UniqueFd> locks;
};

Conversions& conversions() {
  static auto* shared = new Conversions;  // never destroyed: still in use while the process exits
  return *shared;
}

void track_conversion(const fs::path& path, platform::UniqueFd lock) {
  auto& all = conversions();
  std::lock_guard guard(all.mutex);
  all.locks[path] = std::move(lock);
}

void untrack_conversion(const fs::path& path) {
  auto& all = conversions();
  std::lock_guard guard(all.mutex);
  all.locks.erase(path);
}

bool same_file(int fd, const fs::path& path) {
  struct stat held {
  }, named{};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// A new file for ffmpeg to write, created exclusively so that two conversions (or anyone else's file of
// that name) never share it, and locked for as long as this process owns it. The name carries the process
// id; the random part keeps conversions of the same millisecond apart.
Result<fs::path> create_conversion_file(const fs::path& dir) {
  int error = EEXIST;
  for (int attempt = 0; attempt < 16 && error == EEXIST; ++attempt) {
    fs::path path =
        dir / fmt::format("{}{}-{}-{:08x}.wav", files::kConvertPrefix, now_millis(), ::getpid(), random_u32());
    platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
      error = errno;
      continue;
    }
    // Another start may be sweeping leftovers right now and take the new file for one: after the lock, the
    // name must still be this file, or a fresh name is tried.
    if (::flock(fd.get(), LOCK_EX) != 0) {
      error = errno;
      ::unlink(path.c_str());  // unlocked, but still the file made just now
      break;
    }
    if (same_file(fd.get(), path)) {
      track_conversion(path, std::move(fd));
      return path;
    }
    error = EEXIST;
  }
  return fail(fmt::format("Failed to create conversion output: {}", platform::os_error_text(error)));
}

// "<digits>-<digits>-<8 hex>.wav": a conversion that carries its owner's lock. Older names say nothing
// about their owner and are left alone.
bool is_owned_conversion_name(std::string_view name) {
  if (!name.starts_with(files::kConvertPrefix) || !name.ends_with(".wav")) return false;
  name.remove_prefix(files::kConvertPrefix.size());
  name.remove_suffix(4);
  auto digits = [&](std::size_t min, std::size_t max, bool hex) {
    std::size_t n = 0;
    while (n < name.size() && n < max &&
           (std::isdigit(static_cast<unsigned char>(name[n])) ||
            (hex && std::isxdigit(static_cast<unsigned char>(name[n])) && !std::isupper(name[n])))) {
      ++n;
    }
    if (n < min) return false;
    name.remove_prefix(n);
    return true;
  };
  auto dash = [&] {
    if (!name.starts_with('-')) return false;
    name.remove_prefix(1);
    return true;
  };
  return digits(1, 20, false) && dash() && digits(1, 10, false) && dash() && digits(8, 8, true) && name.empty();
}

// Opens our own regular file (never a link) and takes its lock when nobody holds it; an invalid descriptor
// otherwise.
platform::UniqueFd lock_if_abandoned(int dir_fd, const std::string& name) {
  platform::UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return {};
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return {};
  return fd;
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
  if (!input.model_allowed || !fs::is_regular_file(input.model_path, ec)) {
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
  std::lock_guard guard(all.mutex);
  for (const auto& [path, lock] : all.locks) {
    std::error_code ec;
    fs::remove(path, ec);
  }
  all.locks.clear();
}

std::size_t remove_abandoned_conversions(const fs::path& temp_dir) {
  platform::UniqueFd dir(::open(temp_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return 0;
  std::vector<std::string> names;
  {
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0)), ::closedir);
    if (!listing) return 0;
    while (const dirent* item = ::readdir(listing.get())) {
      const std::string_view name = item->d_name;
      if (name.starts_with(files::kConvertPrefix)) names.emplace_back(name);
    }
  }
  std::size_t removed = 0;
  for (const auto& name : names) {
    // whisper-cli's output beside a conversion goes with it: when the conversion is abandoned or gone.
    const bool output = name.ends_with(".wav.json");
    const std::string conversion = output ? name.substr(0, name.size() - 5) : name;
    if (!is_owned_conversion_name(conversion)) continue;
    const platform::UniqueFd lock = lock_if_abandoned(dir.get(), conversion);
    if (!output) {
      // Only the file that was locked goes, never one put in its place since.
      if (lock && same_file(lock.get(), temp_dir / name) && ::unlinkat(dir.get(), name.c_str(), 0) == 0) ++removed;
      continue;
    }
    struct stat st {};
    const bool conversion_left = ::fstatat(dir.get(), conversion.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (conversion_left && !lock) continue;  // still someone's conversion
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid()) {
      continue;
    }
    if (::unlinkat(dir.get(), name.c_str(), 0) == 0) ++removed;
  }
  return removed;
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
