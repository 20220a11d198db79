#pragma once
// Private to src/transcription (and its tests): the pieces of the worker and the conversion.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "transcription/transcription.h"

namespace marglets::transcription {

struct Segment {
  double start = 0;
  double end = 0;
  std::string text;
};

struct Transcript {
  std::string text;
  std::vector<Segment> segments;
};

// What a worker needs from the application; tests put fake programs and a recorder in its place.
struct WorkerEnv {
  std::function<Result<std::filesystem::path>(std::string_view name)> resolve_sidecar;
  std::function<void(const Json& event)> emit;
  std::filesystem::path temp_dir;
};

void run_worker(const WorkerEnv& env, const WorkerInput& input);

// ffmpeg run on `input`, writing a new, exclusively created file in `temp_dir`.
Result<std::filesystem::path> convert_to_wav_with(const std::filesystem::path& ffmpeg,
                                                  const std::filesystem::path& input,
                                                  const std::filesystem::path& temp_dir);

struct SavedRecording {
  std::filesystem::path path;  // a new "marglets-recording-" WAV in the temporary folder
  double duration_sec = 0;
};

// The recorder's bytes (any container ffmpeg reads) as a 16 kHz mono 16-bit WAV take, less
// `trim_end_seconds` at its end.
Result<SavedRecording> save_recording_wav_with(const std::filesystem::path& ffmpeg,
                                               std::span<const std::uint8_t> recorded, double trim_end_seconds);

// "-m", model, "-f", wav, "-oj", "-pp", "-t", threads (absent: 4; 0: 1), then "-l", language when
// one is given and not empty.
std::vector<std::string> whisper_args(const std::string& model_path, const std::string& wav_path,
                                      const std::optional<std::string>& language, std::optional<std::uint32_t> threads);

// ["a", "b \"c\""]: each argument quoted with quotes and backslashes (and control characters) escaped.
std::string format_arg_list(const std::vector<std::string>& args);

// The percentage of a whisper-cli progress line ("... progress = 55%"), when it is one and at most 100.
std::optional<std::uint32_t> parse_progress_line(std::string_view line);

// whisper-cli's standard error as kept for the failure message: lines appended with "\n", cut to the
// last 4,000 bytes (at a character boundary) whenever it passes 8,000.
class KeptErrorText {
 public:
  void append_line(std::string_view line);
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// "HH:MM:SS,mmm" (or fewer fields) as seconds; 0 when it does not read as a time.
double parse_timestamp_seconds(const Json& value);

// The transcript of whisper-cli's JSON output.
Result<Transcript> parse_whisper_json(std::string_view text);

// `bytes` as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// The last `count` characters of valid UTF-8 text.
std::string last_chars(std::string_view text, std::size_t count);

Json worker_status_event(const std::string& entry_id, std::string_view message,
                         std::optional<std::uint32_t> progress = std::nullopt);

}  // namespace marglets::transcription
