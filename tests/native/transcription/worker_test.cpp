#include "transcription/worker.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <regex>

#include "support/temp_dir.h"
#include "transcription/support.h"

namespace marglets::transcription {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

constexpr const char* kEntryId = "0b6f3c1e-8d7a-4c2b-9e4f-1a2b3c4d5e6f";
// The leading space belongs to the segment and must survive there, while the result's whole text
// is expected without it.
const std::string kScriptedText = " hello world this is a test";

Json status(std::string_view message) {
  return {{"type", "status"}, {"entryId", kEntryId}, {"message", message}};
}

// Files left in a folder, by name. Only regular files count: other programs put folders of their own in a
// temporary folder (a PulseAudio client its "pulse-*" on first use), and nothing here makes folders there.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  }
  // A directory iterator gives entries in no fixed order, so the names are sorted before tests
  // compare them with a literal list.
  std::ranges::sort(names);
  return names;
}

// Checks the order every run keeps: "transcribing", "converting" for input that is not WAV, progress
// events, one final event last. Returns the progress values.
std::vector<std::uint32_t> check_event_order(const std::vector<Json>& events, bool converted) {
  // The least a run may emit is "transcribing" and a final event, two in all, or three with
  // "converting" between them.
  std::vector<std::uint32_t> progress;
  EXPECT_GE(events.size(), converted ? 3u : 2u);
  // Stops here because the lines below index the first events and the last one; the expectation
  // above has already failed the test.
  if (events.size() < 2) return progress;
  EXPECT_EQ(events[0], status("transcribing"));
  std::size_t i = 1;
  if (converted) {
    EXPECT_EQ(events[i++], status("converting"));
  }
  // Stops one short of the end, since the last event is the final one. With five events of a
  // converted run, i starts at 2 and covers events 2 and 3, leaving 4 for the check after the
  // loop.
  for (; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["type"], "status");
    EXPECT_EQ(events[i]["message"], "transcribing");
    EXPECT_TRUE(events[i].contains("progress")) << events[i].dump();
    // The key is tested again because the expectation above does not stop the function, and
    // reading a missing key of a const object is not allowed.
    if (events[i].contains("progress")) progress.push_back(events[i]["progress"].get<std::uint32_t>());
  }
  EXPECT_TRUE(testing::is_final(events.back())) << events.back().dump();
  return progress;
}

// The order of the members matters: each folder exists before the variable that points to it, and
// the application is made last, with both variables already set. Destruction runs the other way,
// so the application goes first.
class RealPrograms : public ::testing::Test {
 protected:
  TempDir tmp_{"marglets-tx"};
  TempDir data_{"marglets-tx-data"};
  ScopedEnv tmpdir_{"TMPDIR", tmp_.path().c_str()};
  ScopedEnv user_{core::kUserDataDirEnv, data_.path().c_str()};
  std::unique_ptr<shell::HeadlessApp> app_ = testing::make_transcription_app();

  // Subscribes before a test can start a run, because wait_for_worker sees only what the
  // application has recorded.
  void SetUp() override { app_->listen("transcription:worker"); }

  Json run_args(const std::string& kind, const std::string& path, const fs::path& model) {
    // The test models lie outside the data folder: picked in the dialog, as a custom model is.
    app_->handle().state<core::ChosenPaths>().add(model.string());
    return {{"entryId", kEntryId}, {"fileKind", kind}, {"path", path}, {"modelPath", model.string()}, {"threads", 2}};
  }
};

// Takes the longest path: decode the MP3, run the model, read the JSON, clean up. TMPDIR is the
// folder that holds the recording, so one listing shows both that the input was kept and that the
// intermediate files went.
TEST_F(RealPrograms, SpokenMp3IsConvertedTranscribedAndCleanedUp) {
  const auto mp3 = tmp_.path() / "marglets-recording-1700000000000.mp3";
  testing::speak_to_mp3(app_->handle(), "Hello there. This is a short spoken note for the test.", mp3);
  const auto model = testing::test_model("ggml-test-scripted.bin");

  const auto [ok, value] = app_->invoke("transcribe_run", run_args("temp", mp3.string(), model));
  ASSERT_TRUE(ok) << value;
  EXPECT_EQ(value, nullptr);

  const auto events = testing::wait_for_worker(*app_, kEntryId);
  const auto progress = check_event_order(events, /*converted=*/true);
  EXPECT_FALSE(progress.empty());
  // Sorted allows equal neighbours, so a repeated percentage passes but a step backwards fails.
  EXPECT_TRUE(std::ranges::is_sorted(progress));
  const Json expected = {{"type", "success"},
                         {"entryId", kEntryId},
                         {"result",
                          {{"text", "hello world this is a test"},
                           {"segments", Json::array({{{"start", 0.0}, {"end", 2.0}, {"text", kScriptedText}}})}}}};
  EXPECT_EQ(events.back(), expected);
  // The conversion and whisper-cli's JSON are gone; the recording stays.
  EXPECT_EQ(names_in(tmp_.path()), std::vector<std::string>{mp3.filename().string()});
}

// The path handed over is relative to the data folder, unlike the absolute paths of the "temp"
// runs. The extension in capitals must still count as WAV, so check_event_order is told to expect
// no "converting".
TEST_F(RealPrograms, EntryWavInCapitalsIsReadWithoutConversionAndEveryEventNamesTheTake) {
  const auto entry_dir = data_.path() / "entries" / kEntryId;
  fs::create_directories(entry_dir);
  testing::speak_to_wav("One more note, read straight from the entry folder.", entry_dir / "take.WAV");
  const auto model = testing::test_model("ggml-test-scripted.bin");

  Json args = run_args("entry", std::string("entries/") + kEntryId + "/take.WAV", model);
  args["fileId"] = "take-1";
  const auto [ok, value] = app_->invoke("transcribe_run", args);
  ASSERT_TRUE(ok) << value;
  auto events = testing::wait_for_worker(*app_, kEntryId);
  // Each event carries the take's id right after the entry's; without it the events are as ever.
  for (auto& event : events) {
    // Relies on Json keeping its keys in insertion order: the iterator starts at "type", the first
    // step must reach "entryId" and the second "fileId".
    auto key = event.begin();
    ASSERT_EQ((++key).key(), "entryId");
    ASSERT_EQ((++key).key(), "fileId") << event.dump();
    EXPECT_EQ(event["fileId"], "take-1");
    // Taken out so that check_event_order can compare whole events with status(), which builds
    // them without a take id.
    event.erase("fileId");
  }
  check_event_order(events, /*converted=*/false);
  ASSERT_EQ(events.back()["type"], "success") << events.back().dump();
  EXPECT_EQ(events.back()["result"]["text"], "hello world this is a test");
  EXPECT_EQ(names_in(entry_dir), std::vector<std::string>{"take.WAV"});
  EXPECT_TRUE(names_in(tmp_.path()).empty());
}

TEST_F(RealPrograms, LongAudioGivesASegmentPerWindowWithTimesInSeconds) {
  // 45 s of speech: two 30 s windows, each with the scripted segment at its start.
  const auto mp3 = tmp_.path() / "marglets-recording-long.mp3";
  std::string text;
  for (int i = 0; i < 14; ++i) text += "This sentence is repeated to make a long recording. ";
  testing::speak_to_mp3(app_->handle(), text, mp3);
  // A lambda called on the spot keeps the set-up values local. It returns a value, so it has to
  // use EXPECT_TRUE; the ASSERT macros compile only in functions that return void.
  const auto events = [&] {
    const auto [ok, value] =
        app_->invoke("transcribe_run", run_args("temp", mp3.string(), testing::test_model("ggml-test-scripted.bin")));
    EXPECT_TRUE(ok) << value;
    return testing::wait_for_worker(*app_, kEntryId);
  }();
  ASSERT_EQ(events.back()["type"], "success") << events.back().dump();
  const Json& segments = events.back()["result"]["segments"];
  ASSERT_GE(segments.size(), 2u) << segments.dump();
  EXPECT_DOUBLE_EQ(segments[0]["start"].get<double>(), 0.0);
  EXPECT_DOUBLE_EQ(segments[0]["end"].get<double>(), 2.0);
  // Times count from the start of the recording, not of the window: the second window's 0.0 to 2.0
  // is moved by 30 and becomes 30.0 to 32.0.
  EXPECT_DOUBLE_EQ(segments[1]["start"].get<double>(), 30.0);
  EXPECT_DOUBLE_EQ(segments[1]["end"].get<double>(), 32.0);
  // Each segment brings its own leading space, so joining two of them needs no separator; only the
  // space at the very front is dropped.
  EXPECT_EQ(events.back()["result"]["text"], "hello world this is a test hello world this is a test");
}

// No speech found is a success, not an error, and "segments" must then be an empty array rather
// than null or absent.
TEST_F(RealPrograms, EmptyModelGivesAnEmptySuccess) {
  const auto wav = tmp_.path() / "marglets-recording-short.wav";
  testing::speak_to_wav("Short.", wav);
  const auto [ok, value] =
      app_->invoke("transcribe_run", run_args("temp", wav.string(), testing::test_model("ggml-test-empty.bin")));
  ASSERT_TRUE(ok) << value;
  const auto events = testing::wait_for_worker(*app_, kEntryId);
  const Json expected = {
      {"type", "success"}, {"entryId", kEntryId}, {"result", {{"text", ""}, {"segments", Json::array()}}}};
  EXPECT_EQ(events.back(), expected);
}

TEST_F(RealPrograms, FailuresOfTheRealProgramsEndInOneErrorAndLeaveNoTemporaryFile) {
  const auto mp3 = tmp_.path() / "marglets-recording-ok.mp3";
  testing::speak_to_mp3(app_->handle(), "A recording that converts fine.", mp3);
  const auto not_audio = tmp_.path() / "marglets-recording-bad.webm";
  testing::write_all(not_audio, "this is not audio at all");
  const fs::path models = data_.path() / "models";
  fs::create_directories(models);
  const auto broken_model = models / "broken.bin";
  testing::write_all(broken_model, std::string(4096, 'x'));

  struct Case {
    fs::path input;
    fs::path model;
    std::string error_pattern;
  };
  // The patterns must match the whole message. [\s\S]* is used where a program's own output
  // follows, because a dot does not match a line break. The third case passes a folder as the
  // model, which must be reported just like a missing file.
  const Case cases[] = {
      {not_audio, testing::test_model("ggml-test-scripted.bin"),
       "ffmpeg exited with exit status: 1: [\\s\\S]*Invalid data[\\s\\S]*"},
      {mp3, broken_model, "Whisper\\.cpp exited with exit status: 3: [\\s\\S]*"},
      {mp3, models, "Model file not found at path: " + models.string()},
      {mp3, models / "missing.bin", "Model file not found at path: .*missing\\.bin"},
  };
  for (const auto& c : cases) {
    const std::string entry_id = kEntryId;
    const auto [ok, value] = app_->invoke("transcribe_run", run_args("temp", c.input.string(), c.model));
    // Even a run that is bound to fail is accepted here; the failure arrives later as an event.
    ASSERT_TRUE(ok) << value;
    const auto events = testing::wait_for_worker(*app_, entry_id);
    ASSERT_FALSE(events.empty());
    const Json& last = events.back();
    EXPECT_EQ(last["type"], "error") << last.dump();
    // Exactly type, entryId and error: no take id was passed, so none may appear.
    EXPECT_EQ(last.size(), 3u) << last.dump();
    EXPECT_TRUE(std::regex_match(last["error"].get<std::string>(), std::regex(c.error_pattern))) << last["error"];
    EXPECT_EQ(std::ranges::count_if(events, testing::is_final), 1);
    // Holds for the two missing models as well: "converting" is announced before the model path is
    // reported, so a bad model does not shorten the sequence.
    check_event_order(events, /*converted=*/true);
    // Only the inputs are left: conversions (made or failed) and JSON files are gone.
    EXPECT_EQ(names_in(tmp_.path()),
              (std::vector<std::string>{"marglets-recording-bad.webm", "marglets-recording-ok.mp3"}));
    // Needed because the cases share one entry id: wait_for_worker scans the whole record and
    // would return at once on the previous case's final event.
    app_ = testing::make_transcription_app();  // a fresh event record for the next case
    app_->listen("transcription:worker");
  }
}

// ---- faults only a stand-in program can show ----

class FakeWhisper : public ::testing::Test {
 protected:
  // Declared before model_, whose initializer uses its path.
  TempDir tmp_{"marglets-tx-fake"};
  std::unique_ptr<shell::HeadlessApp> app_ = testing::make_transcription_app();
  fs::path model_ = tmp_.path() / "model.bin";
  fs::path fake_ = testing::kFixtures / "fake-whisper-cli";
  std::vector<Json> events_;

  void SetUp() override { testing::write_all(model_, "model"); }

  // Only whisper-cli is replaced; other names, ffmpeg among them, resolve to the real programs.
  // The callbacks hold a pointer to the fixture, so the environment must not outlive the test.
  WorkerEnv env() {
    return WorkerEnv{
        .resolve_sidecar = [this](std::string_view name) -> Result<fs::path> {
          if (name == "whisper-cli") return fake_;
          return core::resolve_sidecar_binary(app_->handle(), name);
        },
        .emit = [this](const Json& e) { events_.push_back(e); },
        .temp_dir = tmp_.path(),
    };
  }

  WorkerInput input(const fs::path& audio) {
    return WorkerInput{.entry_id = kEntryId,
                       .audio_path = audio,
                       .model_path = model_.string(),
                       .language = {},
                       .threads = {},
                       .file_id = {}};
  }
};

TEST_F(FakeWhisper, FaultsEndInExactlyOneEventAndDeleteTheTemporaryFiles) {
  const auto mp3 = tmp_.path() / "input.mp3";
  testing::speak_to_mp3(app_->handle(), "Fault injection input.", mp3);
  struct Case {
    const char* mode;
    std::string final_pattern;  // the error text, or the success's result text prefixed by "ok:"
    std::vector<std::uint32_t> progress;
  };
  // An entry such as "ok:fake words" demands a success whose text is "fake words"; the rest are
  // patterns for the whole error text. Bytes that are not UTF-8 must not fail a run: in the JSON
  // they turn into U+FFFD, written here as EF BF BD, and on standard error the progress around
  // them is still read.
  const Case cases[] = {
      {"ok", "ok:fake words", {}},
      {"crash",
       "Whisper\\.cpp exited with signal: 9 \\(SIGKILL\\): whisper_print_progress_callback: progress =  40%\n",
       {40}},
      {"bad-utf8-stderr", "ok:fake words", {50, 100}},
      {"bad-utf8-json", "ok:caf\xEF\xBF\xBD ok \xEF\xBF\xBD!", {}},
      {"malformed-json", "Invalid whisper JSON: .*parse error.*", {}},
      {"no-array", "Invalid whisper\\.cpp JSON output format", {}},
      {"no-json", "Whisper\\.cpp JSON output file not found: No such file or directory \\(os error 2\\)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ScopedEnv mode("FAKE_WHISPER_MODE", c.mode);
    // The cases share events_, so leftovers would upset both the order check and the count of
    // final events.
    events_.clear();
    run_worker(env(), input(mp3));
    const auto progress = check_event_order(events_, /*converted=*/true);
    EXPECT_EQ(progress, c.progress);
    EXPECT_EQ(std::ranges::count_if(events_, testing::is_final), 1);
    const Json& last = events_.back();
    if (std::string_view(c.final_pattern).starts_with("ok:")) {
      // The default dump throws on invalid UTF-8, which is just what some modes provoke; replacing
      // bad bytes lets the failure message be printed.
      EXPECT_EQ(last["type"], "success") << last.dump(-1, ' ', false, Json::error_handler_t::replace);
      EXPECT_EQ(last["result"]["text"], c.final_pattern.substr(3));
    } else {
      ASSERT_EQ(last["type"], "error");
      EXPECT_TRUE(std::regex_match(last["error"].get<std::string>(), std::regex(c.final_pattern))) << last["error"];
    }
    EXPECT_EQ(names_in(tmp_.path()), (std::vector<std::string>{"input.mp3", "model.bin"}));
  }
}

TEST_F(FakeWhisper, LongStandardErrorOfAFailureKeepsOnlyItsEnd) {
  ScopedEnv mode("FAKE_WHISPER_MODE", "fail-loud");
  const auto wav = tmp_.path() / "input.wav";
  testing::write_all(wav, "RIFF");
  run_worker(env(), input(wav));
  const std::string error = events_.back()["error"];
  const std::string prefix = "Whisper.cpp exited with exit status: 3: ";
  ASSERT_TRUE(error.starts_with(prefix)) << error;
  const std::string kept = error.substr(prefix.size());
  // What the stand-in wrote; the message keeps a bounded tail of it, cut at a character boundary.
  std::string written;
  for (int i = 0; i < 400; ++i)
    written += fmt::format("l\u00ednea de error n\u00famero {} \u2014 \u00fcn\u00efc\u00f6d\u00e9\n", i);
  written += "last line before failing\n";
  ASSERT_GT(written.size(), 8000u);
  EXPECT_TRUE(written.ends_with(kept));
  EXPECT_LE(kept.size(), 8000u);
  // A cut inside a UTF-8 character can cost up to three more bytes to reach the next boundary,
  // hence 3997 rather than 4000.
  EXPECT_GE(kept.size(), 4000u - 3);
  // Replacing invalid sequences changes nothing, which proves that no half character was kept.
  EXPECT_EQ(utf8_lossy(kept), kept);
  // whisper-cli's JSON beside the WAV is gone even after a failure; the input stays.
  EXPECT_EQ(names_in(tmp_.path()), (std::vector<std::string>{"input.wav", "model.bin"}));
}

// The model's name holds spaces, quotes, a semicolon and a command substitution. Passed as one
// argument it is just a name; a shell would split it or run the touch.
TEST_F(FakeWhisper, ChildGetsTheExactArgumentVectorAndNoShell) {
  const auto args_out = tmp_.path() / "args";
  ScopedEnv out("FAKE_WHISPER_ARGS_OUT", args_out.c_str());
  const auto odd_model = tmp_.path() / "model $(touch pwned) 'q\" ;.bin";
  testing::write_all(odd_model, "model");
  const auto wav = tmp_.path() / "a b.wav";
  testing::write_all(wav, "RIFF");
  auto in = input(wav);
  in.model_path = odd_model.string();
  in.language = "de";
  in.threads = 12;
  run_worker(env(), in);
  ASSERT_EQ(events_.back()["type"], "success") << events_.back().dump();

  std::vector<std::string> received;
  const std::string raw = testing::read_all(args_out);
  // Arguments are separated by NUL, the one byte they cannot contain, so spaces and quotes come
  // back unchanged. Each one, the last included, has to end in NUL for end + 1 to land on the
  // next.
  for (std::size_t begin = 0; begin < raw.size();) {
    const auto end = raw.find('\0', begin);
    received.push_back(raw.substr(begin, end - begin));
    begin = end + 1;
  }
  const std::vector<std::string> expected = {
      "-m", odd_model.string(), "-f", wav.string(), "-oj", "-pp", "-t", "12", "-l", "de"};
  EXPECT_EQ(received, expected);
  EXPECT_FALSE(fs::exists(tmp_.path() / "pwned"));
  // The touch names a relative path, so the current folder is checked as well as the temporary
  // one.
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(FakeWhisper, ChildReadsTheNullDeviceNotOurStandardInput) {
  // Our standard input becomes a pipe that never ends; a child reading it would hang the worker.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Keeps the real standard input so it can be put back for the tests that follow.
  const int saved = ::dup(STDIN_FILENO);
  ::dup2(fds[0], STDIN_FILENO);
  ::close(fds[0]);
  ScopedEnv mode("FAKE_WHISPER_MODE", "stdin");
  const auto wav = tmp_.path() / "input.wav";
  testing::write_all(wav, "RIFF");
  // Runs on another thread so that a hang shows up as a timeout here instead of blocking the whole
  // suite.
  auto done = std::async(std::launch::async, [&] { run_worker(env(), input(wav)); });
  const bool finished = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  ::close(fds[1]);  // releases a child stuck on our input, so the test can end either way
  // The worker's thread writes events_ and may still start a child, so it must end before standard
  // input is restored and the events are read.
  done.wait();
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  EXPECT_TRUE(finished) << "the child read our standard input";
  EXPECT_EQ(events_.back()["type"], "success");
}

TEST_F(FakeWhisper, ProgramThatCannotStartOrBeFound) {
  const auto wav = tmp_.path() / "input.wav";
  testing::write_all(wav, "RIFF");
  fake_ = tmp_.path() / "not-executable";
  testing::write_all(fake_, "#!/bin/sh\n");
  // A WAV needs no conversion, so starting whisper-cli is the first thing that can fail.
  run_worker(env(), input(wav));
  EXPECT_EQ(events_.back()["error"], "Failed to spawn whisper.cpp: Permission denied (os error 13)");

  events_.clear();
  WorkerEnv missing = env();
  missing.resolve_sidecar = [](std::string_view name) -> Result<fs::path> {
    return fail(fmt::format("Bundled helper binary not found: {}.", name));
  };
  // The .ogg file is never created: the lookup of ffmpeg fails first, and its message becomes the
  // error event word for word.
  run_worker(missing, input(tmp_.path() / "input.ogg"));
  ASSERT_EQ(events_.size(), 3u);
  EXPECT_EQ(events_[1], status("converting"));
  EXPECT_EQ(events_[2],
            (Json{{"type", "error"}, {"entryId", kEntryId}, {"error", "Bundled helper binary not found: ffmpeg."}}));
}

}  // namespace
}  // namespace marglets::transcription
