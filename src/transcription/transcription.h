#pragma once
// Local transcription: converting audio to 16 kHz mono WAV with ffmpeg and running whisper-cli on it,
// reported to the page as "transcription:worker" events. Stateless; every run is independent.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/command.h"
#include "shell/app.h"

namespace marglets::transcription {

inline constexpr std::string_view kLogTarget = "marglets_lib::transcription";
inline constexpr std::string_view kWorkerEvent = "transcription:worker";

struct WorkerInput {
  std::string entry_id;
  std::filesystem::path audio_path;  // absolute, already checked
  std::string model_path;            // as the page passed it
  bool model_allowed = true;         // false: a path the page may not use, run as a missing file
  std::optional<std::string> language;
  std::optional<std::uint32_t> threads;
  // The take the run is on, echoed in every event so the page can tell runs of one entry apart.
  std::optional<std::string> file_id;
};

// Converts any audio file to 16 kHz mono 16-bit WAV in the temporary folder; the output's name begins
// with "marglets-convert-". The caller owns the output.
Result<std::filesystem::path> convert_to_wav(const shell::AppHandle& app, const std::filesystem::path& input);

// Removes a conversion made by convert_to_wav once its user is done with it.
void remove_conversion(const std::filesystem::path& path);

// Removes every conversion this process made that is still on disk. Run at exit: a conversion serves
// only the run that made it, and a quit can cut that run off before it cleans up.
void remove_conversions_left();

// Removes the conversions (and whisper-cli's output beside them) in `temp_dir` that no running process holds:
// left by a run that was killed. Files of other names, other users' and links are left alone. Answers how
// many files went.
std::size_t remove_abandoned_conversions(const std::filesystem::path& temp_dir);

// Runs one transcription to its end: at least one status event and exactly one success or error event.
// Blocks; meant for its own runtime task.
void run_transcription_worker(const shell::AppHandle& app, const WorkerInput& input);

// files_temp_audio_exists, files_read_temp_audio, transcribe_cleanup_temp, transcribe_convert_to_wav,
// transcribe_run.
// The kind of files_save_recording_wav's failure ("Failed to process recording: ..."): the take is no recording.
inline constexpr std::string_view kUnreadableRecording = "recording_unreadable";
void append_transcription_commands(std::vector<core::Command>& table);

}  // namespace marglets::transcription
