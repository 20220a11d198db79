/*
 * Drives the file commands through a headless app as a page would, and checks both the JSON answer
 * and what is left on disk. The fixture points the data directory and TMPDIR at fresh folders
 * before it builds the app, and keeps a third folder for files that belong to neither. Recordings
 * are saved to the temporary folder and moved into an entry's folder, or picked files are copied
 * there; takes are then listed, measured, read and deleted. Many tests plant links, folders or
 * foreign paths and check that a refused command leaves them untouched.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/chosen_paths.h"
#include "core/paths.h"
#include "files/files.h"
#include "files/internal.h"
#include "shell/log.h"
#include "support/log_capture.h"
#include "support/module_app.h"
#include "support/temp_dir.h"

namespace marglets::files {
namespace {

namespace fs = std::filesystem;
using testing::read_all;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_all;

constexpr const char* kId = "3f2b8c1e-9d4a-4e6b-8a7c-1d2e3f4a5b6c";
// This is the relative form of a take's path. An absolute path below the entries folder is
// understood too, as the deletion test shows.
const std::string kEntryPrefix = std::string("./entries/") + kId + "/";

std::vector<std::string> sorted(const Json& names) {
  std::vector<std::string> out = names.get<std::vector<std::string>>();
  // Directory iteration has no fixed order, so names are sorted before they are compared with a
  // list.
  std::ranges::sort(out);
  return out;
}

using testing::LogCapture;

class FilesCommands : public ::testing::Test {
 protected:
  std::pair<bool, Json> call(const std::string& command, Json args) { return app_->invoke(command, std::move(args)); }
  // The answer of a command expected to fail.
  std::string error_of(const std::string& command, Json args) {
    auto [ok, value] = call(command, std::move(args));
    // EXPECT records an unexpected success and carries on, so the caller's comparison still runs.
    // An answer that is not a string is dumped, which keeps it readable in that comparison.
    EXPECT_FALSE(ok) << command << " " << value.dump();
    return value.is_string() ? value.get<std::string>() : value.dump();
  }
  Json value_of(const std::string& command, Json args) {
    auto [ok, value] = call(command, std::move(args));
    EXPECT_TRUE(ok) << command << " " << value.dump();
    return value;
  }
  fs::path entry() const { return data_.path() / "entries" / kId; }
  // As the dialog plugin's hook does when the open dialog returns `path` to the page.
  void pick(const fs::path& path) { app_->handle().state<core::ChosenPaths>().add(path.string()); }
  fs::path save_recording(const std::string& bytes = "rec") {
    Json arr = Json::array();
    // The loop variable has to be unsigned: where plain char is signed, byte 0xff would enter the
    // array as -1 instead of 255.
    for (unsigned char c : bytes) arr.push_back(c);
    return value_of("files_save_temp_audio", {{"bytes", arr}, {"extension", "webm"}}).get<std::string>();
  }

  // Members are initialized in the order written here, and that order matters: the folders must
  // exist before the variables name them, and both variables must be set before app_ is built.
  // Destruction runs backwards, so the app goes first and the folders last.
  TempDir data_{"marglets-data"};
  TempDir tmp_{"marglets-tmp"};
  TempDir elsewhere_{"marglets-elsewhere"};
  ScopedEnv data_env_{core::kUserDataDirEnv, data_.path().c_str()};
  ScopedEnv tmp_env_{"TMPDIR", tmp_.path().c_str()};
  // The ChosenPaths object managed here is the one pick() finds through the app handle, so picks
  // belong to one app and start out empty in each test.
  std::unique_ptr<shell::HeadlessApp> app_ = testing::make_module_app(
      {append_files_commands}, [](shell::Builder& builder) { builder.manage(std::make_shared<core::ChosenPaths>()); });
};

TEST_F(FilesCommands, RunAsTheCommandTableSays) {
  // The keys are views of string literals, which live as long as the program, so the map may hold
  // them without copies. db_url is the one command expected to run inline.
  std::map<std::string_view, core::RunMode> expected = {{"db_url", core::RunMode::Inline}};
  for (const char* name :
       {"files_save_temp_audio", "files_delete_temp_audio", "files_ensure_entry_dir", "files_list_entry_wav_files",
        "files_delete_entry_audio", "files_delete_entry_dir", "files_move_temp_into_entry", "files_copy_into_entry",
        "files_stat_entry_audio", "files_read_entry_audio", "files_save_text_file"}) {
    expected[name] = core::RunMode::Task;
  }
  const auto table = testing::module_commands({append_files_commands});
  // The check goes from the expected names to the table: a command that is gone or has changed its
  // mode fails, while an additional one passes unnoticed.
  for (const auto& [name, mode] : expected) {
    auto it = std::ranges::find_if(table, [&](const core::Command& c) { return c.name == name; });
    ASSERT_NE(it, table.end()) << name;
    EXPECT_EQ(it->mode, mode) << name;
  }
  // With no arguments at all, the answer names the key in the page's spelling, `filePath`, and the
  // handler's own work is never reached.
  EXPECT_EQ(error_of("files_delete_temp_audio", Json::object()),
            "invalid args `filePath` for command `files_delete_temp_audio`: command files_delete_temp_audio missing "
            "required key filePath");
}

TEST_F(FilesCommands, SaveTempAudioWritesNewPrivateRecordings) {
  const Json bytes = {0, 1, 255};
  const fs::path first = value_of("files_save_temp_audio", {{"bytes", bytes}, {"extension", "wav"}}).get<std::string>();
  const fs::path second =
      value_of("files_save_temp_audio", {{"bytes", bytes}, {"extension", "webm"}}).get<std::string>();
  // The fixed 4 and the [89ab] are the version and variant digits of a random (version 4) UUID;
  // the other digits may be any lowercase hex.
  const std::regex name(
      "marglets-recording-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.(wav|webm)");
  for (const auto& p : {first, second}) {
    EXPECT_EQ(p.parent_path(), tmp_.path());
    EXPECT_TRUE(std::regex_match(p.filename().string(), name)) << p;
    // The length is given because the first byte is zero: built from the bare literal, the string
    // would be empty.
    EXPECT_EQ(read_all(p), std::string("\x00\x01\xff", 3));
    // The whole permission set is compared, so the mode must be exactly 0600; a bit for group or
    // others would fail the test.
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
  // The stems are compared because the extensions differ anyway and would hide a repeated id.
  EXPECT_NE(first.stem(), second.stem());

  // The extension is matched with case, so "WAV" is refused although "wav" was accepted above.
  for (const char* ext : {"WAV", "mp3", ""}) {
    EXPECT_EQ(error_of("files_save_temp_audio", {{"bytes", bytes}, {"extension", ext}}),
              std::string("Unsupported temp audio extension: ") + ext);
  }
  // Two recordings, and nothing for the refused extensions (other programs may keep things here too).
  EXPECT_EQ(std::ranges::count_if(fs::directory_iterator(tmp_.path()),
                                  [](const fs::directory_entry& e) {
                                    return e.path().filename().string().starts_with(kRecordingPrefix);
                                  }),
            2);
}

TEST_F(FilesCommands, TemporaryFilesAreCreatedExclusivelyNeverThroughALink) {
  const std::vector<std::uint8_t> bytes = {1, 2};
  write_all(tmp_.path() / "taken", "keep");
  // The error number is the return value here, so the test does not look at errno.
  EXPECT_EQ(write_exclusive(tmp_.path() / "taken", bytes), EEXIST);
  EXPECT_EQ(read_all(tmp_.path() / "taken"), "keep");

  // The link dangles on purpose. A write that followed it would create `target` in the other
  // folder, so its absence afterwards proves the link was not followed.
  fs::create_symlink(elsewhere_.path() / "target", tmp_.path() / "planted");
  EXPECT_EQ(write_exclusive(tmp_.path() / "planted", bytes), EEXIST);
  EXPECT_FALSE(fs::exists(elsewhere_.path() / "target"));
}

TEST_F(FilesCommands, DeleteTempAudioRemovesOnlyScopedRecordings) {
  LogCapture log;
  const fs::path recording = save_recording();
  EXPECT_EQ(value_of("files_delete_temp_audio", {{"filePath", recording.string()}}), true);
  EXPECT_FALSE(fs::exists(recording));
  // Deleting the same recording again answers false instead of failing, so a caller may repeat the
  // call.
  EXPECT_EQ(value_of("files_delete_temp_audio", {{"filePath", recording.string()}}), false);
  EXPECT_EQ(log.text(), "");  // already gone is not worth a line

  const fs::path t = tmp_.path();
  write_all(t / "other.webm", "o");
  write_all(elsewhere_.path() / "marglets-recording-x.webm", "x");
  write_all(t / "marglets-recording-target.webm", "t");
  fs::create_symlink(t / "marglets-recording-target.webm", t / "marglets-recording-link.webm");
  // Each path breaks one condition: the first lacks the name prefix, the second lies outside the
  // temporary folder, and the third has the right name and place but is a link.
  for (const fs::path& p :
       {t / "other.webm", elsewhere_.path() / "marglets-recording-x.webm", t / "marglets-recording-link.webm"}) {
    EXPECT_EQ(value_of("files_delete_temp_audio", {{"filePath", p.string()}}), false) << p;
    // symlink_status looks at the link itself. Plain exists() on the path would follow it and
    // report on the target instead.
    EXPECT_TRUE(fs::exists(fs::symlink_status(p))) << p;
    EXPECT_NE(log.text().find("[marglets_lib::files][WARN] Refused to delete non-scoped temp file: " + p.string()),
              std::string::npos);
  }
  EXPECT_TRUE(fs::exists(t / "marglets-recording-target.webm"));

  fs::create_directory(t / "marglets-recording-dir");
  // A folder with a fitting name gets past the scope check and fails only at the removal, so the
  // log has the system's reason instead of the refusal text. The page sees false in both cases.
  EXPECT_EQ(value_of("files_delete_temp_audio", {{"filePath", (t / "marglets-recording-dir").string()}}), false);
  EXPECT_NE(log.text().find("Could not delete temp audio file " + (t / "marglets-recording-dir").string() +
                            ": Is a directory (os error 21)"),
            std::string::npos);
}

TEST_F(FilesCommands, EntryFoldersAreMadeListedAndDeleted) {
  EXPECT_EQ(value_of("files_list_entry_wav_files", {{"entryId", kId}}), Json::array());  // no folder yet
  EXPECT_EQ(value_of("files_ensure_entry_dir", {{"entryId", kId}}), entry().string());
  EXPECT_EQ(value_of("files_ensure_entry_dir", {{"entryId", kId}}), entry().string());  // exists: fine
  EXPECT_TRUE(fs::is_directory(entry()));

  // The names probe the filter: the ending must be ".wav" in lowercase, so "b.WAV" and "wav" drop
  // out while a bare ".wav" stays. The folder made next is listed too, which shows that the filter
  // goes by name and not by file type.
  for (const char* name : {"a.wav", ".wav", "b.WAV", "c.txt", "wav"}) write_all(entry() / name, "x");
  fs::create_directory(entry() / "folder.wav");
  EXPECT_EQ(sorted(value_of("files_list_entry_wav_files", {{"entryId", kId}})),
            (std::vector<std::string>{".wav", "a.wav", "folder.wav"}));

  EXPECT_EQ(value_of("files_delete_entry_dir", {{"entryId", kId}}), true);
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(value_of("files_delete_entry_dir", {{"entryId", kId}}), false);

  for (const char* command : {"files_ensure_entry_dir", "files_list_entry_wav_files", "files_delete_entry_dir"}) {
    // A malformed id is reported without the "Failed to ..." prefix that folder errors carry, and
    // the text is the same for the three commands.
    EXPECT_EQ(error_of(command, {{"entryId", "../x"}}), "Invalid entry ID: ../x") << command;
  }
  EXPECT_FALSE(fs::exists(data_.path() / "entries" / ".." / "x"));
}

TEST_F(FilesCommands, DeleteEntryDirRefusesALinkAndLeavesWhatItPointsAt) {
  // Only the parent is made, because the link has to take the place of the entry folder itself.
  fs::create_directories(data_.path() / "entries");
  write_all(elsewhere_.path() / "keep.wav", "k");
  fs::create_directory_symlink(elsewhere_.path(), entry());
  EXPECT_EQ(error_of("files_delete_entry_dir", {{"entryId", kId}}),
            "Failed to delete entry dir: " + entry().string() + " is a symbolic link");
  EXPECT_TRUE(fs::is_symlink(entry()));
  EXPECT_TRUE(fs::exists(elsewhere_.path() / "keep.wav"));
}

// Every file below `root` (links not followed): its kind and its bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  // The iterator does not descend into linked folders by default, so the snapshot stays within
  // root and cannot loop.
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    // Names relative to root serve as keys, and since the map is ordered, two snapshots compare
    // equal whatever order the disk lists them in.
    const auto name = fs::relative(item.path(), root).string();
    // Links are tested first because is_directory() follows them: a link to a folder would
    // otherwise be recorded as "folder", and a swap of one for the other would go unseen.
    if (item.is_symlink())
      out[name] = "link to " + fs::read_symlink(item.path()).string();
    else if (item.is_directory())
      out[name] = "folder";
    else
      out[name] = read_all(item.path());
  }
  return out;
}

TEST_F(FilesCommands, EveryEntryFolderCommandRefusesALinkAndLeavesTheOutsideAsItWas) {
  // The outside folder a link leads to: an entry-like folder with takes in it.
  const fs::path outside = elsewhere_.path() / "outside";
  // The two layouts reach different levels. With the entry folder linked, `f.wav` is found
  // directly in outside; with the entries folder linked, it is found in outside/kId. Both places
  // therefore get the same files, and a followed link would always find something to change.
  fs::create_directories(outside / kId);
  for (const fs::path& dir : {outside, outside / kId}) {
    write_all(dir / "f.wav", "outside take");
    write_all(dir / "notes.txt", "private");
  }
  const auto before = snapshot(outside);
  const fs::path recording = save_recording("rec");
  const fs::path source = elsewhere_.path() / "picked.mp3";
  write_all(source, "audio");
  // Without this pick the copy would be refused for its source, and the check of the destination
  // folder would not be reached.
  pick(source);

  const fs::path entries = data_.path() / "entries";
  struct Layout {
    const char* what;
    fs::path link;    // the link planted in place of a folder
    fs::path target;  // where it leads
  };
  const Layout layouts[] = {{"entry folder", entry(), outside}, {"entries folder", entries, outside}};
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.what);
    // remove_all deletes a link without following it, so clearing away the first layout leaves the
    // outside folder intact for the second.
    fs::remove_all(entries);
    fs::create_directories(layout.link.parent_path());
    fs::create_directory_symlink(layout.target, layout.link);
    // The message names the link that was met, not the folder asked for: in the second layout it
    // ends the path at `entries`, although the command was given an entry id.
    const std::string is_link = layout.link.string() + " is a symbolic link";
    const std::string take = kEntryPrefix + "f.wav";
    const std::string dotted = (entry() / "f.wav" / ".").string();  // through a file: no folder to resolve
    struct Case {
      const char* command;
      Json args;
      std::string error;
    };
    // Commands that take an entry id report which folder is a link, while those that take an audio
    // path say that it escapes and repeat it as given. In the copy case `f.wav` also exists behind
    // the link, so a followed link would overwrite it and change the snapshot.
    const Case cases[] = {
        {"files_ensure_entry_dir", {{"entryId", kId}}, "Failed to create entry dir: " + is_link},
        {"files_list_entry_wav_files", {{"entryId", kId}}, "Failed to read entry dir: " + is_link},
        {"files_delete_entry_dir", {{"entryId", kId}}, "Failed to delete entry dir: " + is_link},
        {"files_move_temp_into_entry",
         {{"tempPath", recording.string()}, {"entryId", kId}, {"filename", "new.wav"}},
         "Failed to create entry dir: " + is_link},
        {"files_copy_into_entry",
         {{"sourcePath", source.string()}, {"entryId", kId}, {"filename", "f.wav"}},
         "Failed to create entry dir: " + is_link},
        {"files_stat_entry_audio", {{"audioPath", take}}, "Audio path escapes entries directory: " + take},
        {"files_read_entry_audio", {{"audioPath", take}}, "Audio path escapes entries directory: " + take},
        {"files_delete_entry_audio", {{"audioPath", take}}, "Audio path escapes entries directory: " + take},
        {"files_read_entry_audio", {{"audioPath", dotted}}, "Audio path escapes entries directory: " + dotted},
        {"files_stat_entry_audio", {{"audioPath", dotted}}, "Audio path escapes entries directory: " + dotted},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.command, c.args), c.error) << c.command;
    // Comparing after the whole list covers the cases together, so a difference here points to the
    // layout and not to a single command.
    EXPECT_EQ(snapshot(outside), before);
    EXPECT_EQ(read_all(recording), "rec");  // the recording stays where it was
  }
}

TEST_F(FilesCommands, DeleteEntryAudioRemovesExactlyTheTake) {
  fs::create_directories(entry());
  write_all(entry() / "a.wav", "a");
  write_all(entry() / "b.wav", "b");
  fs::create_symlink(entry() / "b.wav", entry() / "link.wav");

  EXPECT_EQ(value_of("files_delete_entry_audio", {{"audioPath", kEntryPrefix + "a.wav"}}), true);
  EXPECT_FALSE(fs::exists(entry() / "a.wav"));
  EXPECT_EQ(value_of("files_delete_entry_audio", {{"audioPath", kEntryPrefix + "a.wav"}}), false);

  // A take that is a link goes as a link; the take it points at stays.
  EXPECT_EQ(value_of("files_delete_entry_audio", {{"audioPath", kEntryPrefix + "link.wav"}}), true);
  EXPECT_FALSE(fs::exists(fs::symlink_status(entry() / "link.wav")));
  EXPECT_EQ(read_all(entry() / "b.wav"), "b");

  // Paths that name a folder inside the entries folder never remove it.
  for (const fs::path& folder : {entry(), data_.path() / "entries"}) {
    // Both folders count as lying inside the entries folder, so it is the removal that fails, with
    // the system's own text.
    EXPECT_EQ(error_of("files_delete_entry_audio", {{"audioPath", folder.string()}}),
              "Failed to delete audio file: Is a directory (os error 21)");
  }
  EXPECT_EQ(read_all(entry() / "b.wav"), "b");

  EXPECT_EQ(error_of("files_delete_entry_audio", {{"audioPath", "audio/x"}}), "Invalid app audio path: audio/x");
  // This file is in the data directory but beside the entries folder, so being below the data
  // directory is not enough to pass. The path before it, `audio/x`, fails earlier because of its
  // form and gets a different message.
  write_all(data_.path() / "app.db", "db");
  EXPECT_EQ(error_of("files_delete_entry_audio", {{"audioPath", (data_.path() / "app.db").string()}}),
            "Audio path escapes entries directory: " + (data_.path() / "app.db").string());
  EXPECT_TRUE(fs::exists(data_.path() / "app.db"));
}

TEST_F(FilesCommands, MoveTempIntoEntryMovesAndReplaces) {
  const fs::path first = save_recording("first");
  const Json moved = value_of("files_move_temp_into_entry",
                              {{"tempPath", first.string()}, {"entryId", kId}, {"filename", "take.webm"}});
  EXPECT_EQ(moved, (entry() / "take.webm").string());
  EXPECT_FALSE(fs::exists(first));
  EXPECT_EQ(read_all(entry() / "take.webm"), "first");

  const fs::path second = save_recording("second");
  // The second move uses a filename that is already taken and must succeed: a move replaces an
  // existing take without asking.
  value_of("files_move_temp_into_entry", {{"tempPath", second.string()}, {"entryId", kId}, {"filename", "take.webm"}});
  EXPECT_EQ(read_all(entry() / "take.webm"), "second");
}

TEST_F(FilesCommands, MoveTempIntoEntryRefusesBadInputBeforeTouchingAnything) {
  const fs::path recording = save_recording();
  write_all(tmp_.path() / "other.webm", "o");
  const std::string other = (tmp_.path() / "other.webm").string();
  // Well formed, so the rows that use it get past the id check and fail on the filename or the
  // temporary path instead.
  const std::string id2 = "0a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d";
  struct Case {
    std::string temp, id, name, error;
  };
  const Case cases[] = {
      {recording.string(), "nope", "a.wav", "Invalid entry ID: nope"},
      {recording.string(), id2, "a/b.wav", "Invalid filename: a/b.wav"},
      {other, id2, "a.wav", "Invalid temp recording path: " + other},
      {"relative-name", id2, "a.wav", "Invalid temp recording path: relative-name"},
  };
  // Each row has one bad field and good values in the others, so the error text shows which check
  // stopped the call.
  for (const auto& c : cases) {
    EXPECT_EQ(error_of("files_move_temp_into_entry", {{"tempPath", c.temp}, {"entryId", c.id}, {"filename", c.name}}),
              c.error);
  }
  EXPECT_TRUE(fs::exists(recording));
  // The entries folder must not exist even as an empty folder: the inputs are checked before it is
  // created.
  EXPECT_FALSE(fs::exists(data_.path() / "entries"));
}

TEST_F(FilesCommands, MoveAcrossFileSystemsCopiesThenRemovesTheRecording) {
  struct stat shm {
  }, data{};
  // A rename cannot cross file systems, and differing st_dev values show that there are two here.
  // The short-circuit keeps st_dev from being read when either stat call has failed.
  const bool two_file_systems =
      ::stat("/dev/shm", &shm) == 0 && ::stat(data_.path().c_str(), &data) == 0 && shm.st_dev != data.st_dev;
  if (two_file_systems) {
    // Declared outside the inner block so that the folder outlives the brief change of TMPDIR that
    // decides where it is made. TMPDIR is then pointed at that new folder before the recording is
    // saved.
    std::unique_ptr<TempDir> shm_tmp;
    {
      ScopedEnv in_shm("TMPDIR", "/dev/shm");
      shm_tmp = std::make_unique<TempDir>("marglets-shm");
    }
    ScopedEnv env("TMPDIR", shm_tmp->path().c_str());
    const fs::path recording = save_recording("across");
    EXPECT_EQ(value_of("files_move_temp_into_entry",
                       {{"tempPath", recording.string()}, {"entryId", kId}, {"filename", "a.webm"}}),
              (entry() / "a.webm").string());
    EXPECT_EQ(read_all(entry() / "a.webm"), "across");
    EXPECT_FALSE(fs::exists(recording));
  } else {
    // One file system here: make the rename fail as it does across volumes.
    const fs::path recording = save_recording("across");
    fs::create_directories(entry());
    // The entry folder was made just above, so create is false. The result and its descriptor are
    // both checked, because the descriptor is used right away.
    auto dir = open_entry_dir(data_.path(), kId, /*create=*/false);
    ASSERT_TRUE(dir && dir->fd);
    // The lambda takes the place of the rename call and reports failure the way the system does,
    // with -1 and errno. EXDEV is what has to make move_file copy the bytes and then remove the
    // source.
    auto moved = move_file(recording, dir->fd.get(), "a.webm", [](int, const char*, int, const char*) {
      errno = EXDEV;
      return -1;
    });
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(read_all(entry() / "a.webm"), "across");
    EXPECT_FALSE(fs::exists(recording));
  }
  // Only the copy's failure is reported.
  auto dir = open_entry_dir(data_.path(), kId, /*create=*/true);
  ASSERT_TRUE(dir && dir->fd);
  auto failed = move_file(tmp_.path() / "missing", dir->fd.get(), "b.webm", [](int, const char*, int, const char*) {
    errno = EXDEV;
    return -1;
  });
  ASSERT_FALSE(failed);
  // The source does not exist, so the copy fails with error 2; the EXDEV set by the lambda leaves
  // no trace in the text.
  EXPECT_EQ(failed.error(), "No such file or directory (os error 2)");
}

TEST_F(FilesCommands, CopyIntoEntryTakesOnlyAFilePickedInTheDialog) {
  const fs::path source = elsewhere_.path() / "picked.mp3";
  write_all(source, "audio");
  write_all(data_.path() / "app.db", "db");
  auto copy = [&](const std::string& from) {
    return call("files_copy_into_entry", {{"sourcePath", from}, {"entryId", kId}, {"filename", "a.mp3"}});
  };
  // Not picked (or picked under another spelling): refused before anything is made, whether it exists or not.
  for (const std::string& from : {source.string(), (elsewhere_.path() / "." / "picked.mp3").string(),
                                  (elsewhere_.path() / "missing.mp3").string(), (data_.path() / "app.db").string()}) {
    // Nothing has been picked at this point, so the four paths get the same refusal, each with its
    // own path. A missing file is answered like an existing one, so the reply does not tell which
    // paths exist.
    EXPECT_EQ(copy(from),
              std::make_pair(false, Json("Failed to copy audio file: not a file chosen in the dialog: " + from)));
  }
  EXPECT_FALSE(fs::exists(data_.path() / "entries"));

  pick(source);
  EXPECT_EQ(copy(source.string()), std::make_pair(true, Json((entry() / "a.mp3").string())));
  EXPECT_EQ(read_all(entry() / "a.mp3"), "audio");
  // A take already in an entry needs no pick; a link there that leads out does.
  fs::create_symlink(data_.path() / "app.db", entry() / "db.mp3");
  EXPECT_TRUE(copy((entry() / "a.mp3").string()).first);
  // The link lies in the entry folder but leads to app.db, which was not picked. Where the link is
  // placed does not stand in for a pick of what it points at.
  EXPECT_FALSE(copy((entry() / "db.mp3").string()).first);
}

TEST_F(FilesCommands, CopyIntoEntryCopiesRegularFilesOnly) {
  const fs::path source = elsewhere_.path() / "picked.mp3";
  write_all(source, "audio");
  pick(source);
  auto copy = [&](const fs::path& from, const std::string& name) {
    return call("files_copy_into_entry", {{"sourcePath", from.string()}, {"entryId", kId}, {"filename", name}});
  };
  EXPECT_EQ(copy(source, "a.mp3"), std::make_pair(true, Json((entry() / "a.mp3").string())));
  EXPECT_EQ(read_all(entry() / "a.mp3"), "audio");
  EXPECT_EQ(read_all(source), "audio");

  // Onto itself: the file keeps its bytes.
  EXPECT_TRUE(copy(entry() / "a.mp3", "a.mp3").first);
  EXPECT_EQ(read_all(entry() / "a.mp3"), "audio");

  // A link at the destination is replaced, not written through.
  write_all(elsewhere_.path() / "outside.txt", "outside");
  fs::create_symlink(elsewhere_.path() / "outside.txt", entry() / "b.mp3");
  EXPECT_TRUE(copy(source, "b.mp3").first);
  EXPECT_FALSE(fs::is_symlink(entry() / "b.mp3"));
  EXPECT_EQ(read_all(entry() / "b.mp3"), "audio");
  EXPECT_EQ(read_all(elsewhere_.path() / "outside.txt"), "outside");

  // Opening a FIFO for reading normally waits for a writer, and there is none here. A copy that
  // opened it in the ordinary way would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((elsewhere_.path() / "fifo").c_str(), 0600), 0);
  for (const fs::path& p :
       {elsewhere_.path(), elsewhere_.path() / "fifo", fs::path("/dev/null"), elsewhere_.path() / "missing.mp3"}) {
    // These are picked so that the refusals below come from the kind of file and not from the
    // missing pick. The missing file can be picked as well, since pick() records only the path
    // text.
    pick(p);
  }
  const std::string not_regular =
      "Failed to copy audio file: the source path is neither a regular file nor a symlink to a regular file";
  for (const fs::path& from : {elsewhere_.path(), elsewhere_.path() / "fifo", fs::path("/dev/null")}) {
    EXPECT_EQ(copy(from, "c.mp3"), std::make_pair(false, Json(not_regular))) << from;
  }
  // A picked path that does not exist gets the system's error, not the text about regular files.
  EXPECT_EQ(copy(elsewhere_.path() / "missing.mp3", "c.mp3"),
            std::make_pair(false, Json("Failed to copy audio file: No such file or directory (os error 2)")));
  EXPECT_FALSE(fs::exists(entry() / "c.mp3"));
  // The two items are a.mp3 and b.mp3. A partial or temporary file left by one of the failed
  // copies would raise the count.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry()), fs::directory_iterator()), 2);  // no leftovers
}

TEST_F(FilesCommands, StatAndReadEntryAudio) {
  fs::create_directories(entry());
  write_all(entry() / "empty.wav", "");
  write_all(entry() / "three.wav", std::string("\x01\x02\xff", 3));
  auto stat = [&](const std::string& name) {
    return value_of("files_stat_entry_audio", {{"audioPath", kEntryPrefix + name}}).dump();
  };
  // A file that is gone is a normal answer here, not an error. Its size is 0 just like that of an
  // empty file, so only `exists` tells the two apart. Comparing the dumped text also fixes the
  // order of the keys.
  EXPECT_EQ(stat("gone.wav"), R"({"sizeBytes":0,"exists":false})");
  EXPECT_EQ(stat("empty.wav"), R"({"sizeBytes":0,"exists":true})");
  EXPECT_EQ(stat("three.wav"), R"({"sizeBytes":3,"exists":true})");

  EXPECT_EQ(value_of("files_read_entry_audio", {{"audioPath", kEntryPrefix + "three.wav"}}), Json({1, 2, 255}));
  EXPECT_EQ(value_of("files_read_entry_audio", {{"audioPath", kEntryPrefix + "empty.wav"}}), Json::array());
  // Reading differs from stat in this: a file that is gone is an error, while an empty one gives
  // an empty array.
  EXPECT_EQ(error_of("files_read_entry_audio", {{"audioPath", kEntryPrefix + "gone.wav"}}),
            "Failed to read audio file: No such file or directory (os error 2)");
  // The path lacks the leading "./" and is still read as an entry path, since the complaint is
  // about the id `x` and not about the form.
  EXPECT_EQ(error_of("files_stat_entry_audio", {{"audioPath", "entries/x/a.wav"}}), "Invalid entry ID: x");
}

TEST_F(FilesCommands, SaveTextFileWritesWhereTheDialogSays) {
#ifndef MARGLETS_TEST_HOOKS
  // GTEST_SKIP returns from the test, so in builds without the hooks the rest is compiled but does
  // not run.
  GTEST_SKIP() << "needs the dialog answer queue of test builds";
#endif
  const fs::path answers = elsewhere_.path() / "answers";
  const fs::path dialogs = elsewhere_.path() / "dialogs";
  const fs::path chosen = elsewhere_.path() / "note.md";
  // One JSON answer per line, used up in order by the four calls below: a good path, null for a
  // cancelled dialog, a relative path, and an absolute path whose folder does not exist. Adding or
  // reordering calls means changing this list as well.
  write_all(answers, Json(chosen.string()).dump() + "\nnull\n\"relative.md\"\n" +
                         Json((elsewhere_.path() / "no-such-dir" / "x.md").string()).dump() + "\n");
  ScopedEnv queue("MARGLETS_TEST_DIALOG_ANSWERS", answers.c_str());
  ScopedEnv log("MARGLETS_TEST_DIALOG_LOG", dialogs.c_str());

  EXPECT_EQ(value_of("files_save_text_file", {{"contents", "# Héllo\n"}, {"defaultPath", "My note.md"}}),
            chosen.string());
  EXPECT_EQ(read_all(chosen), "# Héllo\n");
  // A cancelled dialog is a success with a null value, so a caller must check for null before
  // using the answer as a path.
  EXPECT_EQ(value_of("files_save_text_file", {{"contents", "x"}, {"title", ""}, {"defaultPath", nullptr}}), nullptr);
  EXPECT_EQ(error_of("files_save_text_file", {{"contents", "x"}}),
            "Failed to resolve save path: not an absolute file path: relative.md");
  // Missing parent folders are not created for an export, so the write itself fails.
  EXPECT_EQ(error_of("files_save_text_file", {{"contents", "x"}}),
            "Failed to write text file: No such file or directory (os error 2)");
  // A relative name would land in the working directory of the test, so that is where this looks.
  EXPECT_FALSE(fs::exists("relative.md"));

  std::vector<Json> shown;
  std::istringstream lines(read_all(dialogs));
  for (std::string line; std::getline(lines, line);) shown.push_back(Json::parse(line));
  // A dialog is logged for each call, including the cancelled one and those that failed later.
  // ASSERT is needed because the lines below index into the vector.
  ASSERT_EQ(shown.size(), 4u);
  const Json markdown = Json::parse(R"([{"name":"Markdown","extensions":["md"]}])");
  // The first call passed no title, so this shows the default one, while the suggested filename is
  // handed on unchanged.
  EXPECT_EQ(
      shown[0],
      (Json{
          {"dialog", "save"}, {"title", "Export as Markdown"}, {"filters", markdown}, {"defaultPath", "My note.md"}}));
  EXPECT_EQ(shown[1]["title"], "");  // an empty title stays empty
  EXPECT_EQ(shown[1]["defaultPath"], nullptr);
}

TEST_F(FilesCommands, DbUrlNamesTheDatabaseAndMakesItsFolder) {
  EXPECT_EQ(value_of("db_url", Json::object()), "sqlite:" + (data_.path() / "database" / "app.db").string());
  EXPECT_TRUE(fs::is_directory(data_.path() / "database"));
  // The command prepares the folder and names the file, but leaves it to others to create the
  // database.
  EXPECT_FALSE(fs::exists(data_.path() / "database" / "app.db"));

  // The folder must go before a plain file can take its name. That file then blocks the creation
  // of the folder, which gives error 17.
  fs::remove_all(data_.path() / "database");
  write_all(data_.path() / "database", "not a folder");
  EXPECT_EQ(error_of("db_url", Json::object()), "Failed to create database dir: File exists (os error 17)");
}

}  // namespace
}  // namespace marglets::files
