// Model names, folders, the disk-space rule, percentages, event payloads and the registry.
#include <gtest/gtest.h>

#include <string>

#include "core/paths.h"
#include "model_downloads/model_downloads.h"
#include "model_downloads/support.h"
#include "support/temp_dir.h"

namespace marglets::model_downloads {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// Whisper ids start with "ggml-" and end in ".bin"; llm ids end in ".gguf" with something before
// it or at least the dot. Upper and lower case matter, in the kind as well as in the id.
TEST(ModelNames, FollowTheRuleOfTheirKind) {
  struct Case {
    std::string kind, id, error;  // empty error: accepted
  };
  // The explicit length keeps all 12 bytes; without it the string would end at the NUL and become
  // "ggml-a". The expected message must contain the NUL too, as the id is repeated unchanged.
  const std::string nul_id("ggml-a\0b.bin", 12);
  // "ggml-.bin" is accepted, so nothing is required between prefix and suffix. The unknown kind
  // "foo" with an empty id reports the file name, which shows that the name is checked before the
  // kind.
  const Case cases[] = {
      {"whisper", "ggml-small.bin", ""},
      {"whisper", "ggml-.bin", ""},
      {"whisper", "small.bin", "Unsupported modelId: small.bin"},
      {"whisper", "GGML-small.bin", "Unsupported modelId: GGML-small.bin"},
      {"whisper", "ggml-small.BIN", "Unsupported modelId: ggml-small.BIN"},
      {"whisper", "ggml-small.bin.partial", "Unsupported modelId: ggml-small.bin.partial"},
      {"whisper", "model.gguf", "Unsupported modelId: model.gguf"},
      {"llm", "gemma-4-E4B-it-Q4_K_M.gguf", ""},
      {"llm", ".gguf", ""},  // five bytes: longer than four
      {"llm", "gguf", "Unsupported modelId: gguf"},
      {"llm", "ggml-small.bin", "Unsupported modelId: ggml-small.bin"},
      {"Whisper", "ggml-small.bin", "Unsupported modelId: ggml-small.bin"},
      {"foo", "x.gguf", "Unsupported modelId: x.gguf"},
      // The file-name check comes first and its text passes through.
      {"whisper", "../ggml-x.bin", "Invalid filename: ../ggml-x.bin"},
      {"llm", "a\\b.gguf", "Invalid filename: a\\b.gguf"},
      {"llm", "..", "Invalid filename: .."},
      {"foo", "", "Invalid filename: "},
      {"whisper", nul_id, "Invalid filename: " + nul_id},
  };
  for (const auto& c : cases) {
    const auto result = validate_model_file_name(c.kind, c.id);
    if (c.error.empty()) {
      // The streamed text is evaluated just when the check fails, so error() is not called on a
      // successful result.
      EXPECT_TRUE(result) << c.kind << " " << c.id << ": " << result.error();
    } else {
      // Must stop the test here, because the next line reads an error that exists only if the name
      // was refused.
      ASSERT_FALSE(result) << c.kind << " " << c.id;
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST(ModelFolders, LieUnderTheUserDataFolderAndAreNotCreated) {
  TempDir data;
  // Has to be in place before the folders are asked for, or they would resolve to the user's real
  // data folder.
  ScopedEnv env(core::kUserDataDirEnv, data.path().c_str());
  auto app = testing::make_models_app();
  const auto handle = app->handle();
  EXPECT_EQ(*models_dir(handle), data.path() / "models");
  EXPECT_EQ(*llm_models_dir(handle), data.path() / "models" / "llm");
  EXPECT_EQ(*model_dir_for_kind(handle, "whisper"), data.path() / "models");
  EXPECT_EQ(*model_dir_for_kind(handle, "llm"), data.path() / "models" / "llm");
  EXPECT_EQ(model_dir_for_kind(handle, "foo").error(), "Unknown model kind: foo");
  // Asking for a path must leave the disk untouched, even after all the calls above.
  EXPECT_FALSE(fs::exists(data.path() / "models"));
}

TEST(FreeBytes, CreatesTheFolderAndReportsItsVolume) {
  TempDir tmp;
  // Two missing levels, so the call has to create the parent as well as the folder itself.
  const auto dir = tmp.path() / "a" / "b";
  const auto free_bytes = ensure_dir_free_bytes(dir);
  ASSERT_TRUE(free_bytes) << free_bytes.error();
  EXPECT_GT(*free_bytes, 0u);
  EXPECT_TRUE(fs::is_directory(dir));

  // A regular file cannot have a folder beneath it, so creating "sub" fails whatever the
  // permissions are.
  testing::write_all(tmp.path() / "file", "x");
  const auto blocked = ensure_dir_free_bytes(tmp.path() / "file" / "sub");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("Failed to create cache dir: ")) << blocked.error();
  EXPECT_TRUE(blocked.error().ends_with(")")) << blocked.error();  // the OS text with its code

  // A NUL would silently shorten the path to tmp/x in the system calls.
  const auto with_nul = ensure_dir_free_bytes(fs::path(tmp.path().string() + std::string("/x\0y", 4)));
  ASSERT_FALSE(with_nul);
  EXPECT_EQ(with_nul.error(), "Invalid cache dir path");
  // This is where the shortened path would have led, so nothing may have been created there.
  EXPECT_FALSE(fs::exists(tmp.path() / "x"));
}

// The need is the required bytes minus those already on disk, plus kDiskMarginBytes. Free space
// equal to the need is enough. The message says GB but counts units of 2^30 bytes, rounded up.
TEST(DiskSpace, NeedsWhatIsMissingPlusTheMarginRoundedUpToWholeGiB) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  struct Case {
    std::uint64_t required, existing, free_bytes;
    std::string error;  // empty: enough space
  };
  // First case: 6,000,000,000 - 1,000,000,000 + 524,288,000 = 5,524,288,000 bytes, about 5.14 GiB,
  // reported as 6. The next pair shows the rounding: exactly 2 GiB stays 2, one byte more becomes
  // 3. In the last case the sum stops at the largest 64-bit value, which rounds up to 2^34 =
  // 17,179,869,184; a wrapped sum would be tiny and pass.
  const Case cases[] = {
      {6'000'000'000, 1'000'000'000, 5'000'000'000, "Not enough disk space. Need at least 6 GB free."},
      {6'000'000'000, 1'000'000'000, 5'524'288'000, ""},  // exactly the need
      {2 * kGiB - kDiskMarginBytes, 0, 0, "Not enough disk space. Need at least 2 GB free."},
      {2 * kGiB - kDiskMarginBytes + 1, 0, 0, "Not enough disk space. Need at least 3 GB free."},
      // A partial file larger than the model needs only the margin.
      {100, 1'000, kDiskMarginBytes - 1, "Not enough disk space. Need at least 1 GB free."},
      {100, 1'000, kDiskMarginBytes, ""},
      // Never wraps around to a small need.
      {UINT64_MAX, 0, UINT64_MAX - 1, "Not enough disk space. Need at least 17179869184 GB free."},
  };
  for (const auto& c : cases) {
    const auto result = check_disk_space(c.required, c.existing, c.free_bytes);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.required << " " << result.error();
    } else {
      ASSERT_FALSE(result) << c.required;
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

// An unknown total of zero gives 0 percent instead of a division by zero. Since 199 of 200 already
// rounds to 100, a page must take the end of a download from the complete event, not from the
// percentage.
TEST(Progress, PercentRoundsHalvesAwayFromZero) {
  EXPECT_EQ(progress_percent(0, 0), 0u);
  EXPECT_EQ(progress_percent(500, 0), 0u);  // no length known
  EXPECT_EQ(progress_percent(0, 10), 0u);
  EXPECT_EQ(progress_percent(1, 3), 33u);
  EXPECT_EQ(progress_percent(2, 3), 67u);
  EXPECT_EQ(progress_percent(1, 200), 1u);      // 0.5
  EXPECT_EQ(progress_percent(199, 200), 100u);  // 99.5
  EXPECT_EQ(progress_percent(10, 10), 100u);
}

// The page reads these payloads by key, so the names here are a contract with it. The byte counts
// exceed 32 bits on purpose: 18,000,000,000 must come through whole.
TEST(Events, CarryTheirKeysInOrder) {
  EXPECT_EQ(
      to_json(DownloadStarted{"llm", "m.gguf", "Gemma", "5.34 GB", true}).dump(),
      R"({"type":"model-download-started","kind":"llm","modelId":"m.gguf","name":"Gemma","size":"5.34 GB","resumed":true})");
  EXPECT_EQ(
      to_json(DownloadProgress{"whisper", "ggml-a.bin", 18'000'000'000ull, 20'000'000'000ull, 90}).dump(),
      R"({"type":"model-download-progress","kind":"whisper","modelId":"ggml-a.bin","downloaded":18000000000,"total":20000000000,"percent":90})");
  EXPECT_EQ(to_json(DownloadComplete{"llm", "m.gguf"}).dump(),
            R"({"type":"model-download-complete","kind":"llm","modelId":"m.gguf"})");
  EXPECT_EQ(to_json(DownloadError{"llm", "m.gguf", "Download failed: x"}).dump(),
            R"({"type":"model-download-error","kind":"llm","modelId":"m.gguf","error":"Download failed: x"})");
}

// Registering hands out a shared flag that serves both as the signal to a download and as proof of
// who owns the entry. A second registration under the same key gets null until the first is
// removed.
TEST(Registry, HoldsOneDownloadPerKeyAndRemovesOnlyItsOwn) {
  DownloadRegistry registry;
  const auto key = DownloadRegistry::key("llm", "m.gguf");
  EXPECT_EQ(key, "llm:m.gguf");
  auto first = registry.try_register(key);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->load());
  EXPECT_EQ(registry.try_register(key), nullptr);
  EXPECT_EQ(registry.find(key), first);
  // The kind is part of the key, so the same file name under another kind is a separate download.
  EXPECT_EQ(registry.find("whisper:m.gguf"), nullptr);

  // This flag holds the same value as the registered one but is another object. Ownership goes by
  // the pointer, so a download cannot drop an entry that belongs to a different one.
  registry.remove(key, std::make_shared<std::atomic<bool>>(false));  // someone else's flag
  EXPECT_EQ(registry.find(key), first);
  registry.remove(key, first);
  EXPECT_TRUE(registry.empty());
  auto second = registry.try_register(key);
  // The test still holds the first flag, so its address cannot be reused and the two pointers can
  // be compared reliably.
  EXPECT_NE(second, first);  // a new download gets a fresh flag, never a set one
}

}  // namespace
}  // namespace marglets::model_downloads
