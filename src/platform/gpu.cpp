/*
 * Looks through one folder, without descending, for a render node's name; a folder that cannot be
 * opened counts as none.
 */
#include "platform/gpu.h"

#include <system_error>

namespace marglets::platform {

bool has_gpu_render_node(const std::filesystem::path& dri_dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dri_dir, ec);
  if (ec) return false;
  for (const auto& entry : it) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace marglets::platform
