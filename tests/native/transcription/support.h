#pragma once
// Real programs and test models for the transcription suites, and waiting for a worker's last event.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "core/chosen_paths.h"
#include "core/paths.h"
#include "platform/child_process.h"
#include "shell/headless.h"
#include "support/module_app.h"
#include "transcription/transcription.h"

namespace marglets::testing {

inline const std::filesystem::path kFixtures = MARGLETS_FIXTURES_DIR;

// A headless application with the transcription commands (and the picks a speech model may come from).
inline std::unique_ptr<shell::HeadlessApp> make_transcription_app() {
  return make_module_app({transcription::append_transcription_commands},
                         [](shell::Builder& builder) { builder.manage(std::make_shared<core::ChosenPaths>()); });
}

// Where scripts/test-models put the models: $MARGLETS_TEST_MODELS_DIR, else build/test-models.
inline std::filesystem::path test_models_dir() {
  if (const char* dir = std::getenv("MARGLETS_TEST_MODELS_DIR"); dir != nullptr && *dir != '\0') return dir;
  return MARGLETS_DEFAULT_TEST_MODELS_DIR;
}

// A model made by scripts/test-models; the test fails with what to run when it is missing.
inline std::filesystem::path test_model(const std::string& name) {
  const auto path = test_models_dir() / name;
  if (!std::filesystem::is_regular_file(path)) {
    ADD_FAILURE() << "test model " << path << " is missing: run scripts/test-models";
  }
  return path;
}

// A sidecar as the app finds it; the test fails with what to run when it is missing.
inline std::filesystem::path sidecar(const shell::AppHandle& app, std::string_view name) {
  auto path = core::resolve_sidecar_binary(app, name);
  if (!path) {
    ADD_FAILURE() << path.error() << " Run scripts/sidecars to build and link the outside programs.";
    return {};
  }
  return *path;
}

// A program on PATH (for tools the tests use themselves, such as espeak-ng).
inline std::filesystem::path find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const auto candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  ADD_FAILURE() << name << " is not installed (see scripts/install-deps)";
  return name;
}

// Runs a program to its end; the test fails when it does not succeed.
inline void run_ok(const std::filesystem::path& program, const std::vector<std::string>& args) {
  auto run = platform::run_and_capture(program, args);
  ASSERT_TRUE(run.has_value()) << run.error();
  ASSERT_TRUE(run->status.success()) << program << ": " << run->status.describe() << "\n" << run->err;
}

// Speech by espeak-ng as a WAV file.
inline void speak_to_wav(const std::string& text, const std::filesystem::path& wav) {
  run_ok(find_program("espeak-ng"), {"-w", wav.string(), text});
}

// Speech by espeak-ng, turned into MP3 by the real ffmpeg.
inline void speak_to_mp3(const shell::AppHandle& app, const std::string& text, const std::filesystem::path& mp3) {
  const auto wav = mp3.string() + ".source.wav";
  speak_to_wav(text, wav);
  run_ok(sidecar(app, "ffmpeg"), {"-nostdin", "-loglevel", "error", "-y", "-i", wav, mp3.string()});
  std::filesystem::remove(wav);
}

inline bool is_final(const Json& event) {
  return event["type"] == "success" || event["type"] == "error";
}

// The worker events of one entry once its success or error event has arrived (or the time is up).
inline std::vector<Json> wait_for_worker(shell::HeadlessApp& app, const std::string& entry_id,
                                         std::chrono::seconds timeout = std::chrono::seconds(180)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::vector<Json> mine;
    bool done = false;
    for (const auto& [name, payload] : app.events()) {
      if (name != "transcription:worker" || payload["entryId"] != entry_id) continue;
      mine.push_back(payload);
      done = done || is_final(payload);
    }
    if (done || std::chrono::steady_clock::now() >= deadline) {
      if (!done) ADD_FAILURE() << "no final worker event for " << entry_id << " in time";
      return mine;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace marglets::testing
