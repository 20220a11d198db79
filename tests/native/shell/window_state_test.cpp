/*
 * Saves window states by label, loads them back, and checks that unusable content gives an empty
 * map instead of an error.
 */
#include "shell/plugins/window_state/window_state.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace marglets::shell {
namespace {

TEST(WindowState, RoundTripsEveryFlagAndIgnoresADamagedFile) {
  testing::TempDir dir;
  const auto file = dir.path() / "config" / window_state::kFileName;  // folder made on save
  WindowState s;
  s.width = 1200;
  s.height = 800;
  s.x = -20;
  s.y = 40;
  s.maximized = true;
  s.visible = false;
  s.decorated = false;
  s.fullscreen = true;
  ASSERT_TRUE(window_state::save(file, {{"main", s}}));
  auto loaded = window_state::load(file);
  ASSERT_EQ(loaded.count("main"), 1U);
  const auto& l = loaded["main"];
  EXPECT_EQ(l.width, 1200);
  EXPECT_EQ(l.height, 800);
  EXPECT_EQ(l.x, -20);
  EXPECT_EQ(l.y, 40);
  EXPECT_TRUE(l.maximized && l.fullscreen);
  EXPECT_FALSE(l.visible || l.decorated);
  // No temporary file may remain beside the real one after a successful save.
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));

  // The first two are not JSON at all. The others parse, but one is no object and the other gives
  // `main` a number where its fields belong.
  for (const char* damaged : {"", "{", "[1,2]", "{\"main\": 3}"}) {
    testing::write_all(file, damaged);
    EXPECT_TRUE(window_state::load(file).empty()) << damaged;
  }
  EXPECT_TRUE(window_state::load(dir.path() / "missing.json").empty());
}

}  // namespace
}  // namespace marglets::shell
