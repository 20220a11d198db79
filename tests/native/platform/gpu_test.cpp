/*
 * Checks the GPU test on plain folders filled with empty files, so the answer rests on the names
 * in the folder and no graphics hardware is needed.
 */
#include "platform/gpu.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/temp_dir.h"

namespace marglets::platform {
namespace {

TEST(GpuRenderNode, OnlyARenderNodeCounts) {
  struct Case {
    const char* label;
    std::vector<const char*> files;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"a render node beside its card", {"card0", "renderD128"}, true},
      {"a card without a render node (display only)", {"card0"}, false},
      {"an empty folder", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::TempDir dir;
    for (const char* name : c.files) testing::write_all(dir.path() / name, "");
    EXPECT_EQ(has_gpu_render_node(dir.path()), c.expected);
  }
}

// The temporary folder exists but its "dri" child was never made, so the lookup must answer false
// for a path it cannot list, just as it does for an empty folder.
TEST(GpuRenderNode, AMissingFolderIsNoGpu) {
  testing::TempDir dir;
  EXPECT_FALSE(has_gpu_render_node(dir.path() / "dri"));
}

}  // namespace
}  // namespace marglets::platform
