/*
 * Checks the command dispatcher from the caller's side: name lookup, the table of commands with
 * their run modes, argument errors, and a few system commands run end to end. Each test that sends
 * requests builds its own headless application; invoke() yields a success flag with a JSON value,
 * while start() returns a pending call whose done flag is read under its mutex. Environment
 * overrides are set before the application is built and restored by scope, which keeps files
 * inside temporary folders.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <regex>
#include <set>

#include "lib/app_fixture.h"
#include "lib/system_commands.h"
#include "support/temp_dir.h"

namespace marglets::lib {
namespace {

using core::RunMode;
using testing::ScopedEnv;
using testing::TempDir;

// The wrong names differ from real ones by case, a trailing space or a missing end, so a lookup
// that folds case, trims or accepts prefixes fails here.
TEST(Dispatch, MatchesWholeNamesExactly) {
  TempDir data;
  // Points the data folder at the temporary directory, which makes the exact answer of
  // user_data_dir known in advance.
  ScopedEnv env(core::kUserDataDirEnv, data.path().c_str());
  auto app = testing::make_lib_app();
  for (const char* name : {"User_data_dir", "user_data_dir ", "user_data", "db", "", "USER_DATA_DIR"}) {
    auto [ok, value] = app->invoke(name, Json::object());
    EXPECT_FALSE(ok) << name;
    // The error repeats the name exactly as sent; for the empty name that leaves two spaces
    // between "Command" and "not".
    EXPECT_EQ(value, fmt::format("Command {} not found", name));
  }
  auto [ok, value] = app->invoke("user_data_dir", Json::object());
  EXPECT_TRUE(ok);
  EXPECT_EQ(value, data.path().string());
}

// Compares the table with two fixed lists in both directions. Adding, removing or moving a command
// between the modes means changing the lists here too.
TEST(Dispatch, TheTableHoldsTheFortyOneCommandsThirteenOnTheMainThreadTheRestAsTasks) {
  const std::set<std::string_view> inline_commands = {"db_url",
                                                      "user_data_dir",
                                                      "secrets_encrypt",
                                                      "models_free_disk_bytes",
                                                      "app_show_logs_in_finder",
                                                      "system_get_free_memory_gb",
                                                      "secrets_is_available",
                                                      "secrets_decrypt",
                                                      "system_get_memory_gb",
                                                      "local_llm_resolve_model_file",
                                                      "models_download_cancel",
                                                      "app_quit_ready",
                                                      "data_folder_writable"};
  const std::set<std::string_view> task_commands = {"files_save_temp_audio",
                                                    "files_delete_temp_audio",
                                                    "files_ensure_entry_dir",
                                                    "files_list_entry_wav_files",
                                                    "files_delete_entry_audio",
                                                    "files_delete_entry_dir",
                                                    "files_move_temp_into_entry",
                                                    "files_copy_into_entry",
                                                    "files_stat_entry_audio",
                                                    "files_read_entry_audio",
                                                    "files_save_text_file",
                                                    "files_temp_audio_exists",
                                                    "files_read_temp_audio",
                                                    "files_save_recording_wav",
                                                    "transcribe_cleanup_temp",
                                                    "transcribe_convert_to_wav",
                                                    "transcribe_run",
                                                    "permissions_request_microphone",
                                                    "models_download",
                                                    "models_get_status",
                                                    "models_list_local_llm_files",
                                                    "models_has_any_whisper",
                                                    "models_resolve_whisper_path",
                                                    "models_delete",
                                                    "local_llm_ensure_running",
                                                    "local_llm_restart",
                                                    "local_llm_status",
                                                    "local_llm_stop"};
  // Sets drop duplicates, so a name typed twice in one list makes 13 + 28 fall short of 41 and
  // stops the test before misleading messages follow.
  ASSERT_EQ(inline_commands.size() + task_commands.size(), 41U);
  std::set<std::string_view> seen;
  for (const auto& command : command_table()) {
    // Runs before the test_ names are skipped, so a duplicate among those is caught as well.
    EXPECT_TRUE(seen.insert(command.name).second) << "twice: " << command.name;
    if (command.name.starts_with("test_")) continue;  // test builds only
    // A name in neither list falls to Task here; the expectation that follows reports it as
    // unknown.
    const RunMode expected = inline_commands.contains(command.name) ? RunMode::Inline : RunMode::Task;
    EXPECT_TRUE(inline_commands.contains(command.name) || task_commands.contains(command.name))
        << "not a command of the program: " << command.name;
    EXPECT_EQ(command.mode, expected) << command.name;
  }
  // The loop above cannot notice a listed command that the table lacks, so the lists are now
  // looked up in the names seen.
  for (const auto* names : {&inline_commands, &task_commands}) {
    for (auto name : *names) EXPECT_TRUE(seen.contains(name)) << "missing: " << name;
  }
}

// Starts a task that sleeps 1500 ms and then an inline command, and shows that the second is
// already complete when start() returns while the first still runs.
TEST(Dispatch, InlineCommandsAnswerBeforeDispatchReturnsAndTasksDoNotHoldThemUp) {
  auto app = testing::make_lib_app();
  auto slow = app->start("test_sleep", Json{{"ms", 1500}});
  const auto started = std::chrono::steady_clock::now();
  auto fast = app->start("system_get_free_memory_gb", Json::object());
  {
    // The lock is confined to this block because done belongs to a call that another thread may
    // complete in general.
    std::lock_guard lock(fast->mutex);
    EXPECT_TRUE(fast->done);  // answered inside dispatch_command, on the calling thread
  }
  // Held to the end of the test; as the last local declared it is released before the call and the
  // application are destroyed.
  std::lock_guard lock(slow->mutex);
  EXPECT_FALSE(slow->done);
  // The limit lies below the 1500 ms sleep, so an inline command that had queued behind the task
  // would exceed it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
}

TEST(Dispatch, ArgumentFailuresAreTextsAndTheNextRequestIsServed) {
  auto app = testing::make_lib_app();
  struct Case {
    // Requests carry either JSON arguments or raw bytes, and the failure text differs: a bytes
    // payload is refused as a whole, without the "invalid args" opening.
    std::variant<Json, shell::Bytes> payload;
    std::string error;
  };
  const Case cases[] = {
      {Json{{"ms", -1}}, "invalid args `ms` for command `test_sleep`: invalid value: integer `-1`, expected u32"},
      {Json{{"ms", 2.5}},
       "invalid args `ms` for command `test_sleep`: invalid type: floating point `2.5`, expected u32"},
      {Json::object(), "invalid args `ms` for command `test_sleep`: command test_sleep missing required key ms"},
      {shell::Bytes{1}, "command test_sleep expected a value for key ms but the IPC call used a bytes payload"},
  };
  // All four requests go to the same application, so one bad request that broke the dispatcher
  // would show in the next round or in the valid call after the loop.
  for (const auto& c : cases) {
    auto [ok, value] = app->wait(app->start("test_sleep", c.payload), std::chrono::seconds(5));
    EXPECT_FALSE(ok);
    EXPECT_EQ(value, c.error);
  }
  EXPECT_TRUE(app->invoke("test_sleep", Json{{"ms", 0}}).first);
}

TEST(SystemCommands, MemoryFiguresAreGibibyteNumbers) {
  // The unit is 2^30 bytes: 16 shifted by 30 gives 16.0, and 512 shifted by 20 is 2^29, hence 0.5.
  // An unknown amount becomes 0.
  EXPECT_DOUBLE_EQ(bytes_to_gib(16ULL << 30), 16.0);
  EXPECT_DOUBLE_EQ(bytes_to_gib(std::nullopt), 0.0);
  EXPECT_DOUBLE_EQ(bytes_to_gib(512ULL << 20), 0.5);
  auto app = testing::make_lib_app();
  auto [ok, total] = app->invoke("system_get_memory_gb", Json::object());
  ASSERT_TRUE(ok);
  // The total must be a JSON float even when it happens to be a whole number.
  ASSERT_TRUE(total.is_number_float());
  EXPECT_GT(total.get<double>(), 0.0);
  auto [ok_free, free] = app->invoke("system_get_free_memory_gb", Json::object());
  ASSERT_TRUE(ok_free);
  // Holds on any load, since free memory cannot exceed the total; a fixed figure would tie the
  // test to one machine.
  EXPECT_LE(free.get<double>(), total.get<double>());
}

TEST(SystemCommands, ShowLogsRecreatesADeletedLogFolderRevealsItAndAnswersItsPath) {
  TempDir home;
  const auto state = home.path() / "state";
  const auto reveal_log = home.path() / "revealed.txt";
  ScopedEnv xdg("XDG_STATE_HOME", state.c_str());
  // The reveal is observed through this file, which must end up holding the folder's path and a
  // line break.
  ScopedEnv hook("MARGLETS_TEST_REVEAL_LOG", reveal_log.c_str());
  auto app = testing::make_lib_app();
  // The test itself does not create this folder, so its presence after the command shows that the
  // program made it.
  const auto logs = state / "io.vq.marglets" / "logs";
  auto [ok, value] = app->invoke("app_show_logs_in_finder", Json::object());
  ASSERT_TRUE(ok) << value;
  EXPECT_EQ(value, logs.string());
  EXPECT_TRUE(std::filesystem::is_directory(logs));
  EXPECT_EQ(testing::read_all(reveal_log), logs.string() + "\n");

  // A file in the way of the folder: the system's error text, without a prefix.
  std::filesystem::remove_all(state);
  // The parent exists again but a plain file takes the place of logs, so creating the folder must
  // fail.
  std::filesystem::create_directories(state / "io.vq.marglets");
  testing::write_all(logs, "");
  auto [ok2, error] = app->invoke("app_show_logs_in_finder", Json::object());
  EXPECT_FALSE(ok2);
  // The pattern must cover the whole text and allows no colon before the error number: "File
  // exists (os error 17)" passes, the same text behind "logs: " does not.
  EXPECT_TRUE(std::regex_match(error.get<std::string>(), std::regex("[A-Z][^:]* \\(os error [0-9]+\\)"))) << error;
}

}  // namespace
}  // namespace marglets::lib
