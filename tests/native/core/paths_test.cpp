/*
 * Checks how the user data directory is chosen from an environment value or a platform default,
 * where a helper binary is looked up, and how a path that is not valid UTF-8 becomes text. The
 * first two helpers take their inputs as arguments, so lambdas and temporary folders can take the
 * place of the real environment and install location.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include "core/paths.h"
#include "support/temp_dir.h"

namespace marglets::core {
namespace {

TEST(UserDataDir, Table) {
  const auto platform = [] { return Result<std::filesystem::path>(std::filesystem::path("/default/io.vq.marglets")); };
  struct Case {
    const char* env;
    const char* expected;
  };
  // Outer whitespace is trimmed, and a value with nothing left counts as unset. The folder need
  // not exist or be absolute, but one invalid byte such as \xff sends the whole value to the
  // default.
  const Case cases[] = {
      {"  /data/marglets \t", "/data/marglets"},    {"", "/default/io.vq.marglets"},
      {" \t\n", "/default/io.vq.marglets"},         {nullptr, "/default/io.vq.marglets"},
      {"/does/not/exist", "/does/not/exist"},       {"relative/dir", "relative/dir"},
      {"/bad\xff/utf8", "/default/io.vq.marglets"},
  };
  for (const auto& c : cases) {
    auto r = resolve_user_data_dir_from(c.env, platform);
    ASSERT_TRUE(r) << (c.env ? c.env : "(unset)");
    EXPECT_EQ(r->string(), c.expected);
  }
  auto none =
      resolve_user_data_dir_from(nullptr, [] { return Result<std::filesystem::path>(fail("no home directory")); });
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Failed to resolve app data dir: no home directory");
}

TEST(SidecarBinary, ResourcesWinThenTheSourceTreeAndFoldersDoNotCount) {
  testing::TempDir resources, source;
  const auto rel = std::filesystem::path("bin") / platform::sidecar_platform();
  const auto in_resources = resources.path() / rel / "whisper-cli";
  const auto in_source = source.path() / "resources" / rel / "whisper-cli";
  std::filesystem::create_directories(in_resources.parent_path());
  std::filesystem::create_directories(in_source.parent_path());

  auto missing = resolve_sidecar_binary_from("whisper-cli", resources.path(), source.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "Bundled helper binary not found: whisper-cli. This Marglets build is missing required resources.");

  std::filesystem::create_directories(in_resources);  // a directory of that name
  testing::write_all(in_source, "#!/bin/sh\n");
  EXPECT_EQ(resolve_sidecar_binary_from("whisper-cli", resources.path(), source.path()).value(), in_source);
  EXPECT_FALSE(resolve_sidecar_binary_from("whisper-cli", resources.path(), std::nullopt));  // release: no fallback

  // The directory has to go before a file can take its name. Both places then hold a regular file,
  // so the result shows the order of preference.
  std::filesystem::remove(in_resources);
  testing::write_all(in_resources, "#!/bin/sh\n");
  EXPECT_EQ(resolve_sidecar_binary_from("whisper-cli", resources.path(), source.path()).value(), in_resources);

  // Names with a folder, and symbolic links to regular files.
  const auto llama = source.path() / "resources" / rel / "llama" / "llama-server";
  std::filesystem::create_directories(llama.parent_path());
  testing::write_all(source.path() / "real-server", "");
  std::filesystem::create_symlink(source.path() / "real-server", llama);
  // The answer is the path of the link itself, not of the file it leads to.
  EXPECT_EQ(resolve_sidecar_binary_from("llama/llama-server", std::nullopt, source.path()).value(), llama);
}

TEST(PathText, InvalidUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(path_to_text("/tmp/ä/x"), "/tmp/ä/x");
  EXPECT_EQ(path_to_text("/tmp/\xff\xfe/x"), "/tmp/\xEF\xBF\xBD\xEF\xBF\xBD/x");
  // Each undecodable byte gives its own replacement character, so this three-byte sequence becomes
  // three of them, not one.
  EXPECT_EQ(path_to_text("/tmp/\xed\xa0\x80"), "/tmp/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // encoded surrogate
}

}  // namespace
}  // namespace marglets::core
