// The models_* commands that report, list, resolve and delete model files.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "core/chosen_paths.h"
#include "model_downloads/model_downloads.h"
#include "model_downloads/support.h"
#include "support/temp_dir.h"

namespace marglets::model_downloads {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_all;

// Runs the commands by name through a headless app, as a page would call them, against a data
// folder of the test's own.
class ModelCommands : public ::testing::Test {
 protected:
  void SetUp() override { app_->listen(std::string(kProgressEvent)); }

  std::pair<bool, Json> call(const std::string& command, Json args) { return app_->invoke(command, std::move(args)); }
  // Uses EXPECT, because ASSERT can't be used in a function that returns a value. A failed command
  // is recorded with its answer, and the test goes on with that answer.
  Json value_of(const std::string& command, Json args) {
    auto [ok, value] = call(command, std::move(args));
    EXPECT_TRUE(ok) << command << " " << value.dump();
    return value;
  }
  // An answer that is not a string is returned as its JSON text, since get<std::string> would
  // throw and hide what came back.
  std::string error_of(const std::string& command, Json args) {
    auto [ok, value] = call(command, std::move(args));
    EXPECT_FALSE(ok) << command << " " << value.dump();
    return value.is_string() ? value.get<std::string>() : value.dump();
  }
  fs::path models() const { return data_.path() / "models"; }
  // As the dialog plugin's hook does when the open dialog returns `path` to the page.
  void pick(const std::string& path) {
    app_->handle().state<core::ChosenPaths>().add(path);
    remember_chosen_model_files(app_->handle(), {path});
  }
  fs::path llm() const { return data_.path() / "models" / "llm"; }

  // The order of these three matters. The variable needs the folder's path, and the app is made
  // once the variable points there. Destruction runs backwards, so the app is gone before the
  // variable is restored and the folder deleted.
  TempDir data_;
  ScopedEnv env_{core::kUserDataDirEnv, data_.path().c_str()};
  std::unique_ptr<shell::HeadlessApp> app_ = testing::make_models_app();
};

TEST(ModelCommandTable, EveryCommandRunsAsTheTableSays) {
  const std::map<std::string_view, core::RunMode> expected = {
      {"models_download", core::RunMode::Task},        {"models_download_cancel", core::RunMode::Inline},
      {"models_get_status", core::RunMode::Task},      {"models_list_local_llm_files", core::RunMode::Task},
      {"models_has_any_whisper", core::RunMode::Task}, {"models_resolve_whisper_path", core::RunMode::Task},
      {"models_delete", core::RunMode::Task},          {"models_free_disk_bytes", core::RunMode::Inline},
  };
  const auto table = testing::module_commands({append_model_downloads_commands});
  for (const auto& [name, mode] : expected) {
    // Commands are found by name, so their position in the table is free to change.
    auto it = std::ranges::find_if(table, [&](const core::Command& c) { return c.name == name; });
    ASSERT_NE(it, table.end()) << name;
    EXPECT_EQ(it->mode, mode) << name;
  }
}

TEST_F(ModelCommands, StatusReportsOnlyRegularFilesAndTheirSize) {
  fs::create_directories(llm());
  write_all(models() / "ggml-full.bin", "0123456789");
  write_all(models() / "ggml-empty.bin", "");
  fs::create_directories(models() / "ggml-dir.bin");
  fs::create_symlink(models() / "ggml-full.bin", models() / "ggml-link.bin");
  write_all(llm() / "m.gguf.partial", "abc");

  // Compares the whole JSON text, so an absent "size" key is checked as well: a folder or missing
  // file has none, while an empty file reports 0.
  const auto status = [&](const char* kind, const char* id) {
    return value_of("models_get_status", {{"kind", kind}, {"modelId", id}}).dump();
  };
  EXPECT_EQ(status("whisper", "ggml-full.bin"), R"({"downloaded":true,"size":10})");
  EXPECT_EQ(status("whisper", "ggml-empty.bin"), R"({"downloaded":false,"size":0})");
  EXPECT_EQ(status("whisper", "ggml-link.bin"), R"({"downloaded":true,"size":10})");  // links followed
  EXPECT_EQ(status("whisper", "ggml-dir.bin"), R"({"downloaded":false})");
  EXPECT_EQ(status("whisper", "ggml-missing.bin"), R"({"downloaded":false})");
  EXPECT_EQ(status("llm", "m.gguf"), R"({"downloaded":false})");  // a partial file is not the model

  // An unknown kind is reported against the model id, not against the kind.
  EXPECT_EQ(error_of("models_get_status", {{"kind", "foo"}, {"modelId", "x.gguf"}}), "Unsupported modelId: x.gguf");
  EXPECT_EQ(error_of("models_get_status", {{"kind", "llm"}, {"modelId", "../x.gguf"}}), "Invalid filename: ../x.gguf");
  EXPECT_EQ(error_of("models_get_status", {{"kind", "llm"}}),
            "invalid args `modelId` for command `models_get_status`: command models_get_status missing required key "
            "modelId");
}

TEST_F(ModelCommands, LocalLlmListHoldsRegularGgufFilesOnly) {
  // Nothing has been created yet, so this also covers the first run, when the folder does not
  // exist.
  EXPECT_EQ(value_of("models_list_local_llm_files", Json::object()), Json::array());
  EXPECT_TRUE(fs::is_directory(llm()));  // created on the way

  write_all(llm() / "a.gguf", "12345");
  write_all(llm() / ".gguf", "1");
  write_all(llm() / "b.gguf.partial", "123");
  write_all(llm() / "notes.txt", "x");
  write_all(llm() / "UPPER.GGUF", "x");
  write_all(llm() / std::string("\xff\xfe.gguf"), "x");  // not UTF-8
  fs::create_directories(llm() / "dir.gguf");
  // The list leaves links out, whereas models_get_status follows them.
  fs::create_symlink(llm() / "a.gguf", llm() / "link.gguf");

  auto files = value_of("models_list_local_llm_files", Json::object()).get<std::vector<Json>>();
  // Directory order is unspecified, so the entries are sorted before being compared by position.
  std::ranges::sort(files, {}, [](const Json& j) { return j["file"].get<std::string>(); });
  // Two of the eight entries qualify. The ending is matched with case, so UPPER.GGUF is left out,
  // while a bare ".gguf" counts.
  ASSERT_EQ(files.size(), 2u) << Json(files).dump();
  EXPECT_EQ(files[0].dump(), R"({"file":".gguf","sizeBytes":1})");
  EXPECT_EQ(files[1].dump(), R"({"file":"a.gguf","sizeBytes":5})");
}

TEST_F(ModelCommands, AnyWhisperLooksAtNamesOnly) {
  EXPECT_EQ(value_of("models_has_any_whisper", Json::object()), false);
  EXPECT_TRUE(fs::is_directory(models()));
  // None of these counts: the first has the wrong ending, the second lacks the "ggml-" prefix, and
  // the third sits in a subfolder, which is not searched.
  write_all(models() / "ggml-small.bin.partial", "x");
  write_all(models() / "small.bin", "x");
  fs::create_directories(models() / "llm");
  write_all(models() / "llm" / "ggml-nested.bin", "x");
  EXPECT_EQ(value_of("models_has_any_whisper", Json::object()), false);
  // models_get_status would call this same empty file not downloaded.
  write_all(models() / "ggml-tiny.bin", "");  // empty still counts: no size check
  EXPECT_EQ(value_of("models_has_any_whisper", Json::object()), true);
}

TEST_F(ModelCommands, WhisperPathPrefersAnExistingExplicitPath) {
  TempDir elsewhere;
  const auto explicit_file = elsewhere.path() / "custom model.bin";
  write_all(explicit_file, "x");
  pick(explicit_file.string());
  // Picked although it never exists, so the null answers below come from the missing file and not
  // from a missing pick.
  pick((elsewhere.path() / "gone.bin").string());
  const auto resolve = [&](Json args) { return value_of("models_resolve_whisper_path", std::move(args)); };

  // An existing explicit path comes back unchanged, whatever the model id.
  EXPECT_EQ(resolve({{"modelId", "not-valid"}, {"explicitPath", explicit_file.string()}}), explicit_file.string());
  // Otherwise the models folder decides.
  EXPECT_EQ(resolve({{"modelId", "ggml-small.bin"}, {"explicitPath", (elsewhere.path() / "gone.bin").string()}}),
            nullptr);
  fs::create_directories(models());
  write_all(models() / "ggml-small.bin", "m");
  EXPECT_EQ(resolve({{"modelId", "ggml-small.bin"}, {"explicitPath", (elsewhere.path() / "gone.bin").string()}}),
            (models() / "ggml-small.bin").string());
  EXPECT_EQ(resolve({{"modelId", "ggml-small.bin"}, {"explicitPath", nullptr}}),
            (models() / "ggml-small.bin").string());
  // Leaving the key out has the same effect as passing null.
  EXPECT_EQ(resolve({{"modelId", "ggml-small.bin"}}), (models() / "ggml-small.bin").string());
  // A NUL must not cut the explicit path down to an existing one.
  EXPECT_EQ(resolve({{"modelId", "ggml-none.bin"}, {"explicitPath", explicit_file.string() + std::string("\0x", 2)}}),
            nullptr);
  // The model id is checked once the explicit path doesn't settle the answer; above, "not-valid"
  // went through because the picked file existed.
  EXPECT_EQ(error_of("models_resolve_whisper_path", {{"modelId", "small.bin"}}), "Unsupported modelId: small.bin");
}

TEST_F(ModelCommands, AnOutsideSpeechModelPathCountsOnlyWhenTheUserPickedIt) {
  TempDir elsewhere;
  const auto secret = elsewhere.path() / "id_rsa";
  const auto custom = elsewhere.path() / "ggml-custom.bin";
  const auto clip = elsewhere.path() / "clip.mp3";
  for (const auto& file : {secret, custom, clip}) write_all(file, "x");
  fs::create_directories(models());
  // No file named ggml-none.bin is ever created, so any answer other than null must come from the
  // explicit path.
  const auto resolve = [&](const fs::path& path) {
    return value_of("models_resolve_whisper_path", {{"modelId", "ggml-none.bin"}, {"explicitPath", path.string()}});
  };
  // Not picked: passed over as a missing file would be, so the answer says nothing about the file.
  for (const auto& path : {secret, elsewhere.path() / "missing.bin", custom}) {
    // A file that exists and one that doesn't must give the same answer, or a page could use the
    // command to find out which files are there.
    EXPECT_EQ(resolve(path), nullptr) << path;
    EXPECT_FALSE(speech_model_path_allowed(app_->handle(), path.string())) << path;
  }
  // Inside the models folder nothing needs picking; a link there leading out does.
  write_all(models() / "ggml-own.bin", "m");
  // The link's own path lies inside the models folder, but its target does not, and the target
  // decides.
  fs::create_symlink(secret, models() / "ggml-out.bin");
  EXPECT_EQ(resolve(models() / "ggml-own.bin"), (models() / "ggml-own.bin").string());
  EXPECT_EQ(resolve(models() / "ggml-out.bin"), nullptr);

  pick(custom.string());
  pick(clip.string());
  EXPECT_EQ(resolve(custom), custom.string());
  EXPECT_EQ(resolve(clip), clip.string());
  // The path names the same file, but joining keeps the "." so the text differs from the picked
  // one.
  EXPECT_EQ(resolve(elsewhere.path() / "." / "ggml-custom.bin"), nullptr);  // only the very text picked
  // Picking one file opens up neither its folder nor its neighbours.
  EXPECT_EQ(resolve(secret), nullptr);

  // Another run: the model file picked before still counts, the other pick was for this run only.
  app_.reset();
  // The data folder and the variable stay as they were, so the new app finds what the old one
  // stored. The .bin pick survives in this way, while clip.mp3 was held only by the app that is
  // gone.
  app_ = testing::make_models_app();
  EXPECT_EQ(resolve(custom), custom.string());
  EXPECT_EQ(resolve(clip), nullptr);
  EXPECT_TRUE(speech_model_path_allowed(app_->handle(), custom.string()));
  EXPECT_FALSE(speech_model_path_allowed(app_->handle(), clip.string()));
}

TEST_F(ModelCommands, DeleteRemovesModelAndPartialAndNeverReportsAMissingFile) {
  fs::create_directories(llm());
  write_all(llm() / "m.gguf", "model");
  write_all(llm() / "m.gguf.partial", "part");
  write_all(llm() / "other.gguf", "keep");
  EXPECT_EQ(value_of("models_delete", {{"kind", "llm"}, {"modelId", "m.gguf"}}), nullptr);
  EXPECT_FALSE(fs::exists(llm() / "m.gguf"));
  EXPECT_FALSE(fs::exists(llm() / "m.gguf.partial"));
  EXPECT_TRUE(fs::exists(llm() / "other.gguf"));

  // The same request again: deleting is repeatable, and a model that is already gone, or never
  // existed, answers null like a successful delete.
  EXPECT_EQ(value_of("models_delete", {{"kind", "llm"}, {"modelId", "m.gguf"}}), nullptr);
  EXPECT_EQ(value_of("models_delete", {{"kind", "whisper"}, {"modelId", "ggml-never.bin"}}), nullptr);
  // The name must fit the kind, so an id that is valid for llm is refused for whisper.
  EXPECT_EQ(error_of("models_delete", {{"kind", "whisper"}, {"modelId", "m.gguf"}}), "Unsupported modelId: m.gguf");
  EXPECT_EQ(error_of("models_delete", {{"kind", "llm"}, {"modelId", "../other.gguf"}}),
            "Invalid filename: ../other.gguf");
  EXPECT_TRUE(fs::exists(llm() / "other.gguf"));
}

TEST_F(ModelCommands, FreeDiskBytesCreatesTheModelsFolder) {
  const Json free_bytes = value_of("models_free_disk_bytes", Json::object());
  // Checked before the conversion below, so a null or negative answer fails here with its text
  // shown.
  ASSERT_TRUE(free_bytes.is_number_unsigned()) << free_bytes.dump();
  EXPECT_GT(free_bytes.get<std::uint64_t>(), 0u);
  // The test creates no folder itself, so it can only have come from the command.
  EXPECT_TRUE(fs::is_directory(models()));
}

TEST_F(ModelCommands, CancelWithoutADownloadAnswersNull) {
  EXPECT_EQ(value_of("models_download_cancel", {{"kind", "llm"}, {"modelId", "m.gguf"}}), nullptr);
  // Unlike models_get_status and models_delete, cancelling does not reject an unknown kind or an
  // empty id.
  EXPECT_EQ(value_of("models_download_cancel", {{"kind", "foo"}, {"modelId", ""}}), nullptr);
  // Cancelling something that isn't running must not leave an entry behind in the registry.
  EXPECT_TRUE(app_->handle().state<DownloadRegistry>().empty());
}

}  // namespace
}  // namespace marglets::model_downloads
