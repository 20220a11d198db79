/*
 * Drives the file and transcription commands through a headless application, with real files in
 * temporary folders and, for conversions, the real ffmpeg. The fixture points the temporary and
 * user data folders at its own before it builds the application, and the tests then compare each
 * command's answer with what is on disk. A refused argument or path comes back as the answer to
 * the command itself, while a run that was accepted reports its failure later as a worker event.
 * The derived fixture feeds recorded bytes through the save command and checks the resulting WAV
 * header field by field.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <future>

#include "core/chosen_paths.h"
#include "platform/unique_fd.h"
#include "support/temp_dir.h"
#include "transcription/support.h"
#include "transcription/transcription.h"

namespace marglets::transcription {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

constexpr const char* kEntryId = "0b6f3c1e-8d7a-4c2b-9e4f-1a2b3c4d5e6f";

// Member order matters here. The three folders are made first, under the original temporary
// folder, then the variables are set, and the application is built last so that it sees them.
// Destruction runs backwards: the application goes first, then the variables are restored, then
// the folders are removed.
class TempAudioCommands : public ::testing::Test {
 protected:
  TempDir tmp_{"marglets-tx"};
  TempDir outside_{"marglets-tx-outside"};
  TempDir data_{"marglets-tx-data"};
  ScopedEnv tmpdir_{"TMPDIR", tmp_.path().c_str()};
  ScopedEnv user_{core::kUserDataDirEnv, data_.path().c_str()};
  std::unique_ptr<shell::HeadlessApp> app_ = testing::make_transcription_app();

  // The four paths differ in one respect each: a recording name, a conversion name, a name with
  // neither prefix, and a recording name in the wrong folder. All four files exist, so a refusal
  // cannot be blamed on a missing file.
  fs::path recording_ = tmp_.path() / "marglets-recording-1.webm";
  fs::path conversion_ = tmp_.path() / "marglets-convert-1.wav";
  fs::path other_ = tmp_.path() / "other-1.wav";
  fs::path foreign_ = outside_.path() / "marglets-recording-2.webm";

  void SetUp() override {
    // The last byte is above 127, so a reader that treated bytes as signed would answer -1 instead
    // of 255.
    for (const auto& p : {recording_, conversion_, other_, foreign_}) testing::write_all(p, "\x01\x02\xff");
  }
  // Folds both outcomes into one value: the bare answer on success, an object with the single key
  // "error" on failure. One comparison therefore checks the outcome and its content together.
  Json call(const char* command, const char* key, const fs::path& path) {
    auto [ok, value] = app_->invoke(command, Json{{key, path.string()}});
    return ok ? value : Json{{"error", value}};
  }
};

// A conversion gets false here although the read command accepts it, and a refused path gives a
// plain false, not an error.
TEST_F(TempAudioCommands, ExistsOnlyForRecordingsInTheTemporaryFolder) {
  EXPECT_EQ(call("files_temp_audio_exists", "filePath", recording_), true);
  for (const auto& p : {conversion_, other_, foreign_, tmp_.path() / "marglets-recording-missing.webm",
                        tmp_.path() / "marglets-recording-folder"}) {
    EXPECT_EQ(call("files_temp_audio_exists", "filePath", p), false) << p;
  }
  // The loop above asked for this name while nothing was there. Now it exists as a folder, which
  // still must not count as a recording.
  fs::create_directory(tmp_.path() / "marglets-recording-folder");
  EXPECT_EQ(call("files_temp_audio_exists", "filePath", tmp_.path() / "marglets-recording-folder"), false);
}

TEST_F(TempAudioCommands, ReadsRecordingsAndConversionsOnly) {
  const Json bytes = Json::array({1, 2, 255});
  EXPECT_EQ(call("files_read_temp_audio", "filePath", recording_), bytes);
  EXPECT_EQ(call("files_read_temp_audio", "filePath", conversion_), bytes);
  for (const auto& p : {other_, foreign_}) {
    EXPECT_EQ(call("files_read_temp_audio", "filePath", p),
              (Json{{"error", "Invalid temp audio path: " + p.string()}}));
  }
  // The name and folder fit, so the path check passes and the failure comes from opening the file,
  // with the system's text in place of the path message.
  EXPECT_EQ(call("files_read_temp_audio", "filePath", tmp_.path() / "marglets-convert-gone.wav"),
            (Json{{"error", "Failed to read temp audio: No such file or directory (os error 2)"}}));
}

// Every call answers null, whether it deleted something, refused the path or found no file, so
// only the checks on disk afterwards show which file went.
TEST_F(TempAudioCommands, CleanupDeletesConversionsOnlyAndNeverFails) {
  for (const auto& p : {recording_, other_, foreign_, tmp_.path() / "marglets-convert-gone.wav", conversion_}) {
    EXPECT_EQ(call("transcribe_cleanup_temp", "path", p), nullptr) << p;
  }
  EXPECT_FALSE(fs::exists(conversion_));
  for (const auto& p : {recording_, other_, foreign_}) EXPECT_TRUE(fs::exists(p)) << p;
}

TEST_F(TempAudioCommands, ConvertWritesSixteenKilohertzMonoWavUnderItsOwnName) {
  const auto mp3 = tmp_.path() / "marglets-recording-speech.mp3";
  testing::speak_to_mp3(app_->handle(), "Convert me, please.", mp3);
  // Two conversions at once never share an output.
  auto first = std::async(std::launch::async, [&] {
    // This call runs on a second thread while the main thread makes the same one. The long timeout
    // leaves room for ffmpeg.
    return app_->invoke("transcribe_convert_to_wav", Json{{"fileKind", "temp"}, {"path", mp3.string()}},
                        std::chrono::seconds(60));
  });
  const auto [ok, value] = app_->invoke("transcribe_convert_to_wav", Json{{"fileKind", "temp"}, {"path", mp3.string()}},
                                        std::chrono::seconds(60));
  const auto [ok2, value2] = first.get();
  ASSERT_TRUE(ok) << value;
  ASSERT_TRUE(ok2) << value2;
  EXPECT_NE(value, value2);
  const fs::path out = value.get<std::string>();
  EXPECT_EQ(out.parent_path(), tmp_.path());
  EXPECT_TRUE(out.filename().string().starts_with("marglets-convert-")) << out;
  EXPECT_EQ(out.extension(), ".wav");

  const std::string wav = testing::read_all(out);
  // A plain header takes 44 bytes, so a larger file also holds samples, and the header reads below
  // stay in range.
  ASSERT_GT(wav.size(), 44u);
  // WAV fields are little-endian, low byte first. The bytes 0x80 0x3E at offset 24 give 0x3E80,
  // which is 16000. The casts to unsigned char keep bytes above 127 from being sign-extended.
  const auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(wav[at]) | static_cast<unsigned char>(wav[at + 1]) << 8);
  };
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(u16(22), 1u);                        // channels
  // The rate is a 32-bit field, put together from its low half at 24 and its high half at 26,
  // which is 0 for 16000.
  EXPECT_EQ(u16(24) | (u16(26) << 16), 16000u);  // sample rate
  EXPECT_EQ(u16(34), 16u);                       // bits per sample

  // The page can read and then remove it.
  EXPECT_TRUE(call("files_read_temp_audio", "filePath", out).is_array());
  EXPECT_EQ(call("transcribe_cleanup_temp", "path", out), nullptr);
  EXPECT_FALSE(fs::exists(out));
}

// The fixture's own conversion file matches the name pattern but was written by the test directly,
// so a removal that went by name alone would fail here.
TEST_F(TempAudioCommands, ConversionsStillOnDiskAtExitAreRemovedAndNoOtherFile) {
  const auto mp3 = tmp_.path() / "marglets-recording-speech.mp3";
  testing::speak_to_mp3(app_->handle(), "Left behind by a quit.", mp3);
  const auto [ok, value] = app_->invoke("transcribe_convert_to_wav", Json{{"fileKind", "temp"}, {"path", mp3.string()}},
                                        std::chrono::seconds(60));
  ASSERT_TRUE(ok) << value;
  const fs::path out = value.get<std::string>();
  ASSERT_TRUE(fs::exists(out));

  remove_conversions_left();
  EXPECT_FALSE(fs::exists(out));
  // A file of the same name pattern that this process did not make stays, as do recordings.
  for (const auto& p : {conversion_, recording_, mp3}) EXPECT_TRUE(fs::exists(p)) << p;
}

TEST_F(TempAudioCommands, ConvertAndRunRejectInputsOutOfScope) {
  // An input is refused for its kind first, then for its name, then for its folder. A conversion
  // may be read back by the page but is not accepted as input for another conversion or a run.
  struct Case {
    std::string kind;
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {"other", recording_.string(), "Invalid file kind: other"},
      {"temp", conversion_.string(), "Invalid transcription audio path"},
      {"temp", foreign_.string(), "Invalid transcription audio path"},
  };
  // Listening starts before the first call, so that an event from a run started by mistake would
  // be recorded and seen at the end.
  app_->listen("transcription:worker");
  for (const auto& c : cases) {
    EXPECT_EQ(app_->invoke("transcribe_convert_to_wav", Json{{"fileKind", c.kind}, {"path", c.path}}),
              (std::pair<bool, Json>{false, c.error}));
    // The model "m" does not exist either, yet the error is about the kind or path: those are
    // checked before the command is accepted.
    EXPECT_EQ(app_->invoke("transcribe_run",
                           Json{{"entryId", kEntryId}, {"fileKind", c.kind}, {"path", c.path}, {"modelPath", "m"}}),
              (std::pair<bool, Json>{false, c.error}));
  }
  // Entry paths go through the entry checks, with their errors.
  const auto [ok, error] = app_->invoke(
      "transcribe_run",
      Json{{"entryId", kEntryId}, {"fileKind", "entry"}, {"path", "../../etc/passwd"}, {"modelPath", "m"}});
  EXPECT_FALSE(ok);
  EXPECT_FALSE(error.get<std::string>().empty());
  // The path is a valid recording this time, which leaves the entry ID as the reason for the
  // refusal.
  const auto [ok_id, id_error] = app_->invoke(
      "transcribe_run",
      Json{{"entryId", "not-an-id"}, {"fileKind", "temp"}, {"path", recording_.string()}, {"modelPath", "m"}});
  EXPECT_FALSE(ok_id);
  EXPECT_EQ(id_error, "Invalid entry ID: not-an-id");
  // A negative thread count is refused while the arguments are read, so the message names the
  // argument and the command.
  const auto [ok_threads, threads_error] = app_->invoke("transcribe_run", Json{{"entryId", kEntryId},
                                                                               {"fileKind", "temp"},
                                                                               {"path", recording_.string()},
                                                                               {"modelPath", "m"},
                                                                               {"threads", -1}});
  EXPECT_FALSE(ok_threads);
  EXPECT_TRUE(threads_error.get<std::string>().starts_with("invalid args `threads` for command `transcribe_run`"))
      << threads_error;
  // No run started, so no event.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(app_->events().empty());
}

TEST_F(TempAudioCommands, PathsThatOnlyReadAsInsideByTheirTextAreRefused) {
  // A link in the temporary folder to an outside file, named as a recording, reached through a missing folder.
  fs::create_symlink(foreign_, tmp_.path() / "marglets-recording-link.wav");
  // Folding the text "x/.." away gives a name directly inside the temporary folder, but the system
  // cannot walk through "x", which does not exist. A check on the text alone would accept it, and
  // the link would then lead outside.
  const fs::path through_missing = tmp_.path() / "x" / ".." / "marglets-recording-link.wav";
  EXPECT_EQ(call("files_read_temp_audio", "filePath", through_missing),
            (Json{{"error", "Invalid temp audio path: " + through_missing.string()}}));
  EXPECT_EQ(call("files_temp_audio_exists", "filePath", through_missing), false);
  EXPECT_EQ(app_->invoke("transcribe_convert_to_wav", Json{{"fileKind", "temp"}, {"path", through_missing.string()}}),
            (std::pair<bool, Json>{false, "Invalid transcription audio path"}));

  // An entry folder that is a link to an outside folder, named through a file of it.
  testing::write_all(outside_.path() / "f.wav", "outside");
  fs::create_directories(data_.path() / "entries");
  fs::create_directory_symlink(outside_.path(), data_.path() / "entries" / kEntryId);
  // Two spellings of the same file: an absolute path with a trailing "/.", and one relative to the
  // user data folder. Both begin inside the entries folder as text and leave it only through the
  // link, and the error repeats each as it was given.
  for (const std::string& path : {(data_.path() / "entries" / kEntryId / "f.wav" / ".").string(),
                                  std::string("entries/") + kEntryId + "/f.wav"}) {
    EXPECT_EQ(app_->invoke("transcribe_convert_to_wav", Json{{"fileKind", "entry"}, {"path", path}}),
              (std::pair<bool, Json>{false, "Audio path escapes entries directory: " + path}));
  }
}

TEST_F(TempAudioCommands, RunTakesAnOutsideModelOnlyWhenTheUserPickedIt) {
  const auto wav = tmp_.path() / "marglets-recording-2.wav";
  testing::write_all(wav, "not really audio");
  const auto outside_model = outside_.path() / "private.bin";
  testing::write_all(outside_model, std::string(4096, 'x'));
  // Runs one transcription in a new application and returns its last worker event. Picked paths
  // are state of the application, so replacing it also keeps a pick from carrying over into the
  // next case.
  const auto last_event = [&](const fs::path& model, bool picked) {
    app_ = testing::make_transcription_app();  // a fresh run and event record for each case
    app_->listen("transcription:worker");
    if (picked) app_->handle().state<core::ChosenPaths>().add(model.string());
    const auto [ok, value] = app_->invoke(
        "transcribe_run",
        Json{{"entryId", kEntryId}, {"fileKind", "temp"}, {"path", wav.string()}, {"modelPath", model.string()}});
    // The command succeeds even when the model is refused, because that is reported by the worker
    // event and not by the answer.
    EXPECT_TRUE(ok) << value;
    const auto events = testing::wait_for_worker(*app_, kEntryId);
    return events.empty() ? Json() : events.back();
  };
  // Not picked: the same answer as for a file that is not there.
  for (const auto& model : {outside_model, outside_.path() / "missing.bin"}) {
    EXPECT_EQ(last_event(model, false)["error"], "Model file not found at path: " + model.string()) << model;
  }
  // Picked in the dialog: whisper-cli gets it (and fails on it, being no model).
  const std::string error = last_event(outside_model, true)["error"];
  EXPECT_TRUE(error.starts_with("Whisper.cpp exited with")) << error;
}

TEST_F(TempAudioCommands, AStartRemovesOnlyConversionsNoRunningProcessHolds) {
  // A folder of its own: the start of the test's application sweeps the temporary folder too.
  TempDir sweep{"marglets-sweep"};
  const fs::path t = sweep.path();
  ScopedEnv in_sweep("TMPDIR", t.c_str());
  // Held: by a conversion of this process, and by a descriptor standing in for another running instance.
  const auto mp3 = t / "marglets-recording-speech.mp3";
  testing::speak_to_mp3(app_->handle(), "Still in use.", mp3);
  const auto [ok, value] = app_->invoke("transcribe_convert_to_wav", Json{{"fileKind", "temp"}, {"path", mp3.string()}},
                                        std::chrono::seconds(60));
  ASSERT_TRUE(ok) << value;
  const fs::path ours = value.get<std::string>();
  const fs::path held = t / "marglets-convert-1700000000000-4242-0123abcd.wav";
  testing::write_all(held, "held");
  testing::write_all(held.string() + ".json", "{}");
  platform::UniqueFd holder(::open(held.c_str(), O_RDONLY | O_CLOEXEC));
  // A flock belongs to the open file description, not to the process. A second open of the same
  // file therefore conflicts with this lock even within one process, which lets a descriptor here
  // play another instance.
  ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
  // Abandoned: a conversion nobody holds, whisper-cli's output beside it, and an output whose conversion went.
  const fs::path abandoned = t / "marglets-convert-1700000000001-4243-89abcdef.wav";
  testing::write_all(abandoned, "left");
  testing::write_all(abandoned.string() + ".json", "{}");
  // Only the JSON output exists under this name, so no conversion is left whose lock could protect
  // it.
  testing::write_all(t / "marglets-convert-1700000000002-1-00000000.wav.json", "{}");
  // Never ours to take: names that say nothing of an owner, other programs' files, links and folders.
  fs::create_symlink(foreign_, t / "marglets-convert-1700000000003-1-00000000.wav");
  fs::create_directory(t / "marglets-convert-1700000000004-1-00000000.wav");
  testing::write_all(t / "marglets-convert-1700000000005.wav", "older name");
  testing::write_all(t / "other-1.wav", "another program's");

  // The three are the abandoned conversion, the JSON beside it and the JSON without a conversion.
  // The JSON beside the held file stays because its conversion is still in use.
  EXPECT_EQ(remove_abandoned_conversions(t), 3u);
  for (const fs::path& gone :
       {abandoned, fs::path(abandoned.string() + ".json"), t / "marglets-convert-1700000000002-1-00000000.wav.json"}) {
    // symlink_status looks at the name itself and does not follow links, so the loop below can
    // tell that the link was kept, whatever its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
  }
  for (const fs::path& kept :
       {ours, held, fs::path(held.string() + ".json"), t / "marglets-convert-1700000000003-1-00000000.wav",
        t / "marglets-convert-1700000000004-1-00000000.wav", t / "marglets-convert-1700000000005.wav",
        t / "other-1.wav", mp3}) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(kept))) << kept;
  }
  // The file behind the link must be unchanged too, not just the link.
  EXPECT_EQ(testing::read_all(foreign_), "\x01\x02\xff");
  // Once its holder is gone, it is a leftover like any other.
  holder.reset();
  // The two are the formerly held conversion and its JSON. The application's own conversion is
  // still held by this process, so a second sweep passes over it as well.
  EXPECT_EQ(remove_abandoned_conversions(t), 2u);
  EXPECT_FALSE(fs::exists(held));
  EXPECT_TRUE(fs::exists(ours));
}

TEST_F(TempAudioCommands, ConvertReportsFfmpegsFailureWithTheEndOfItsOutput) {
  // The fixture's recording has a fitting name but only three bytes of content, so it passes the
  // path check and fails inside ffmpeg.
  const auto [ok, error] =
      app_->invoke("transcribe_convert_to_wav", Json{{"fileKind", "temp"}, {"path", recording_.string()}});
  ASSERT_FALSE(ok);
  const std::string text = error;
  const std::string prefix = "ffmpeg exited with exit status: 1: ";
  ASSERT_TRUE(text.starts_with(prefix)) << text;
  // The kept output is limited in characters, not bytes: 500 characters of at most 4 bytes each in
  // UTF-8, so up to 2000 bytes after the prefix.
  EXPECT_LE(text.size() - prefix.size(), 500u * 4);
  EXPECT_NE(text.find("Invalid data"), std::string::npos) << text;
  // ffmpeg wrote nothing, so no empty conversion file is left behind.
  for (const auto& e : fs::directory_iterator(tmp_.path())) {
    if (e.path().filename().string().starts_with("marglets-convert-")) {
      // The fixture's own conversion file is the only one with this prefix that may remain.
      EXPECT_EQ(e.path(), conversion_);
    }
  }
}

// The recorder's own bytes to a WAV take by the real ffmpeg: an AAC recording in fragmented MP4, as
// WebKitGTK's recorder writes it, at 44.1 kHz in stereo.
class SavedRecordings : public TempAudioCommands {
 protected:
  // Makes a tone of the given length and returns the file's bytes. The file is written to the
  // outside folder, so it adds nothing to the temporary folder that the tests inspect.
  std::string recorded(double seconds) {
    const fs::path out = outside_.path() / "recorded.mp4";
    auto made = platform::run_and_capture(
        testing::sidecar(app_->handle(), "ffmpeg"),
        {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
         fmt::format("sine=frequency=440:sample_rate=44100:duration={}", seconds), "-ac", "2", "-c:a", "aac",
         "-movflags", "+frag_keyframe+empty_moov+default_base_moof", "-y", out.string()});
    EXPECT_TRUE(made && made->status.success());
    return testing::read_all(out);
  }
  // Sends the bytes as a JSON array with one number each, read as unsigned so that 0xFF becomes
  // 255. A null trim leaves the argument out instead of sending null.
  std::pair<bool, Json> save(const std::string& bytes, Json trim) {
    Json array = Json::array();
    for (unsigned char c : bytes) array.push_back(c);
    Json args{{"bytes", std::move(array)}};
    if (!trim.is_null()) args["trimEndSeconds"] = std::move(trim);
    return app_->invoke("files_save_recording_wav", std::move(args), std::chrono::seconds(60));
  }
  std::vector<fs::path> recordings() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(tmp_.path())) {
      if (e.path().filename().string().starts_with("marglets-recording-")) out.push_back(e.path());
    }
    return out;
  }
  // Reads a little-endian 32-bit field from its highest byte down: 80 3E 00 00 gives 0x00003E80,
  // which is 16000.
  static std::uint32_t u32(const std::string& wav, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(wav[at + i]);
    return v;
  }
};

TEST_F(SavedRecordings, BecomeA16kMonoWavTakeLessTheTrimmedEnd) {
  // The fixture's recording has the prefix that recordings() looks for and would be counted as a
  // file left by the command.
  fs::remove(recording_);
  const std::string bytes = recorded(2.0);
  struct Case {
    Json trim;
    double low, high;
  };
  // Of a two-second clip, no trim leaves about 2 s and a trim of 0.5 about 1.5 s, with some slack
  // for the codec's padding. A trim of 30 s exceeds the take and leaves exactly 0: a valid file
  // with a header and no samples, not an error.
  for (const auto& c : {Case{nullptr, 1.95, 2.1}, Case{0.5, 1.45, 1.6}, Case{30, 0, 0}}) {
    const auto [ok, answer] = save(bytes, c.trim);
    ASSERT_TRUE(ok) << answer;
    const fs::path path = answer["filePath"].get<std::string>();
    EXPECT_EQ(path.parent_path(), tmp_.path());
    EXPECT_TRUE(path.filename().string().starts_with("marglets-recording-")) << path;
    EXPECT_EQ(path.extension(), ".wav");
    const double duration = answer["durationSec"].get<double>();
    EXPECT_GE(duration, c.low) << c.trim;
    EXPECT_LE(duration, c.high) << c.trim;

    // The plain 44-byte header, with sizes that match what is there.
    const std::string wav = testing::read_all(path);
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    // The RIFF size leaves out the first 8 bytes, its own tag and size field, while the data size
    // at offset 40 leaves out the whole header.
    EXPECT_EQ(u32(wav, 4), wav.size() - 8);
    // The 32 bits at offset 20 hold two 16-bit fields, the format in the low half and the channel
    // count in the high half. At offset 32 the high half is the sample width in the same way.
    EXPECT_EQ(u32(wav, 20) & 0xffff, 1u);  // PCM
    EXPECT_EQ(u32(wav, 20) >> 16, 1u);     // one channel
    EXPECT_EQ(u32(wav, 24), 16000u);       // the rate
    EXPECT_EQ(u32(wav, 32) >> 16, 16u);    // bits per sample
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(u32(wav, 40), wav.size() - 44);
    // Each mono sample takes 2 bytes at 16000 samples a second, so 48000 data bytes are 1.5 s.
    EXPECT_DOUBLE_EQ(duration, static_cast<double>(wav.size() - 44) / 2 / 16000);
    // The recorded bytes were only passing through: the take is the one recording left.
    EXPECT_EQ(recordings(), std::vector<fs::path>{path});
    // Removed so that the next case again finds only its own take.
    fs::remove(path);
  }
}

TEST_F(SavedRecordings, UndecodableBytesAndABadTrimLeaveNoFileBehind) {
  fs::remove(recording_);
  const auto [ok, error] = save("this is no recording", nullptr);
  ASSERT_FALSE(ok);
  // The page tells an unreadable take by its kind; the text stays the one users read.
  EXPECT_EQ(error["kind"], "recording_unreadable") << error;
  EXPECT_TRUE(error["message"].get<std::string>().starts_with("Failed to process recording: ffmpeg exited with"))
      << error;
  // A negative number, a string and a boolean are each refused. The bytes "x" could not be decoded
  // either, but the error names the trim, so the arguments are checked before ffmpeg runs.
  for (const Json& bad : {Json(-1), Json("1"), Json(true)}) {
    const auto [bad_ok, bad_error] = save("x", bad);
    EXPECT_FALSE(bad_ok);
    EXPECT_TRUE(bad_error.get<std::string>().starts_with(
        "invalid args `trimEndSeconds` for command `files_save_recording_wav`"))
        << bad_error;
  }
  EXPECT_TRUE(recordings().empty());
}

}  // namespace
}  // namespace marglets::transcription
