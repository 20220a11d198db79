// Figures for local transcription (never a pass/fail): the worker's own cost (spawning, conversion,
// reading the output, events) against the same ffmpeg and whisper-cli commands run by hand on a 60 s
// recording, and the test model's real-time factor at 2 and 8 threads.
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/paths.h"
#include "platform/child_process.h"
#include "transcription/worker.h"

namespace fs = std::filesystem;
using namespace marglets;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 5;
constexpr double kAudioSeconds = 60.0;

[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "bench_transcription: %s\n", text.c_str());
  std::exit(1);
}

fs::path sidecar(std::string_view name) {
  auto path = core::resolve_sidecar_binary_from(name, std::nullopt, fs::path(MARGLETS_SOURCE_DIR_FOR_BENCH));
  if (!path) die(path.error() + " Run scripts/sidecars.");
  return *path;
}

fs::path on_path(const std::string& name) {
  std::stringstream dirs(std::getenv("PATH") ? std::getenv("PATH") : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (::access((fs::path(dir) / name).c_str(), X_OK) == 0) return fs::path(dir) / name;
  }
  die(name + " is not installed");
}

void run(const fs::path& program, const std::vector<std::string>& args) {
  auto out = platform::run_and_capture(program, args);
  if (!out) die(program.string() + ": " + out.error());
  if (!out->status.success()) die(program.string() + ": " + out->status.describe() + "\n" + out->err);
}

// A by-hand run: the program alone, output to the null device.
double timed(const fs::path& program, const std::vector<std::string>& args) {
  const auto start = Clock::now();
  auto child = platform::ChildProcess::spawn(program, args, {});
  if (!child) die(child.error());
  const auto status = child->wait();
  if (!status || !status->success()) die(program.string() + " failed");
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Other work on the machine skews the thread figures most (ggml's threads spin while they wait).
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five;
  in >> one >> five;
  return one.empty() ? "unknown" : one + " " + five;
}

// The best of the rounds: other work on the machine only ever adds time.
double best(const std::vector<double>& v) {
  return std::ranges::min(v);
}

}  // namespace

int main() {
  const fs::path models = std::getenv("MARGLETS_TEST_MODELS_DIR") ? fs::path(std::getenv("MARGLETS_TEST_MODELS_DIR"))
                                                                  : fs::path(MARGLETS_DEFAULT_TEST_MODELS_DIR);
  const fs::path model = models / "ggml-test-scripted.bin";
  if (!fs::is_regular_file(model)) die(model.string() + " is missing: run scripts/test-models");
  const auto ffmpeg = sidecar("ffmpeg");
  const auto whisper = sidecar("whisper-cli");

  std::string pattern = (fs::temp_directory_path() / "marglets-bench-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());

  // 60 s of speech as MP3 (what a recording looks like) and the same as 16 kHz WAV.
  std::string text;
  for (int i = 0; i < 20; ++i) text += "This is a spoken note that the benchmark transcribes again and again. ";
  run(on_path("espeak-ng"), {"-w", (dir / "speech.wav").string(), text});
  run(ffmpeg, {"-nostdin", "-loglevel", "error", "-y", "-i", (dir / "speech.wav").string(), "-af", "apad=whole_dur=60",
               "-t", "60", (dir / "speech.mp3").string()});
  const fs::path mp3 = dir / "speech.mp3";

  std::vector<double> hand_convert, hand_whisper, worker_mp3;
  const auto hand_wav = dir / "hand.wav";
  for (int round = 0; round < kRounds; ++round) {
    // By hand: the same two command lines.
    hand_convert.push_back(
        timed(ffmpeg, {"-i", mp3.string(), "-ar", "16000", "-ac", "1", "-sample_fmt", "s16", "-y", hand_wav.string()}));
    hand_whisper.push_back(timed(whisper, transcription::whisper_args(model.string(), hand_wav.string(), {}, 4)));
    fs::remove(hand_wav.string() + ".json");

    // The worker, from the MP3, with its events collected.
    std::size_t events = 0;
    bool success = false;
    transcription::WorkerEnv env{
        .resolve_sidecar =
            [&](std::string_view name) {
              return core::resolve_sidecar_binary_from(name, std::nullopt, fs::path(MARGLETS_SOURCE_DIR_FOR_BENCH));
            },
        .emit =
            [&](const Json& e) {
              ++events;
              success = success || e["type"] == "success";
            },
        .temp_dir = dir,
    };
    const auto start = Clock::now();
    transcription::run_worker(env, {.entry_id = "bench",
                                    .audio_path = mp3,
                                    .model_path = model.string(),
                                    .language = {},
                                    .threads = 4,
                                    .file_id = {}});
    worker_mp3.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (!success) die("the worker did not succeed");
  }
  const double by_hand = best(hand_convert) + best(hand_whisper);
  const double worker = best(worker_mp3);
  fmt::print("transcription of a 60 s MP3, best of {} rounds, 4 threads, {} cores, load {}\n", kRounds,
             ::sysconf(_SC_NPROCESSORS_ONLN), load_average());
  fmt::print("  by hand   ffmpeg {:.3f} s + whisper-cli {:.3f} s = {:.3f} s\n", best(hand_convert), best(hand_whisper),
             by_hand);
  fmt::print("  worker    {:.3f} s (conversion, whisper-cli, parsing, events)\n", worker);
  fmt::print("  ratio     worker / by hand = {:.3f} (overhead {:+.1f} ms)\n", worker / by_hand,
             (worker - by_hand) * 1000);

  run(ffmpeg, {"-nostdin", "-loglevel", "error", "-y", "-i", mp3.string(), "-ar", "16000", "-ac", "1", "-sample_fmt",
               "s16", hand_wav.string()});
  // ggml's OpenMP threads spin while they wait: with every core asked for and other work running, they
  // stall each other. The passive wait policy shows how much of the time that is.
  const auto env_program = on_path("env");
  for (const auto& [threads, passive] : {std::pair{2u, false}, std::pair{8u, false}, std::pair{8u, true}}) {
    std::vector<double> times;
    for (int round = 0; round < kRounds; ++round) {
      auto args = transcription::whisper_args(model.string(), hand_wav.string(), {}, threads);
      if (passive) {
        args.insert(args.begin(), {"OMP_WAIT_POLICY=passive", whisper.string()});
        times.push_back(timed(env_program, args));
      } else {
        times.push_back(timed(whisper, args));
      }
      fs::remove(hand_wav.string() + ".json");
    }
    const double t = best(times);
    fmt::print("  test model at {} threads{}: {:.3f} s for {:.0f} s of audio, real-time factor {:.4f}\n", threads,
               passive ? " (OMP_WAIT_POLICY=passive)" : "", t, kAudioSeconds, t / kAudioSeconds);
  }
  fs::remove_all(dir);
  return 0;
}
