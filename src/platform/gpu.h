#pragma once
// Whether the machine has a GPU that programs can render with.
#include <filesystem>

namespace marglets::platform {

// True when `dri_dir` holds a DRM render node (renderD*), the device a GL driver renders through.
// Without one, GL falls back to a software rasteriser.
bool has_gpu_render_node(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace marglets::platform
