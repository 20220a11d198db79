// Model folders, model file names, free space and the download host allow-list.
#include "core/paths.h"

#include <fmt/format.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <string>

#include "files/files.h"
#include "model_downloads/model_downloads.h"
#include "platform/fs.h"

#ifndef MARGLETS_MODEL_HUB_HOST
#error "MARGLETS_MODEL_HUB_HOST must name the model hub's host (a build setting)"
#endif
#ifndef MARGLETS_MODEL_FILES_HOST
#error "MARGLETS_MODEL_FILES_HOST must name the model hub's large-file host (a build setting)"
#endif

namespace marglets::model_downloads {
namespace fs = std::filesystem;

Result<void> validate_model_file_name(std::string_view kind, std::string_view model_id) {
  MARGLETS_TRY(files::validate_filename(model_id));
  // Stays false for an unknown kind too, so that case is reported as an unsupported modelId,
  // unlike in model_dir_for_kind. The prefix and suffix tests are case-sensitive: "ggml-a.BIN" is
  // refused.
  bool fits = false;
  if (model_id.size() > 4) {
    if (kind == kWhisperKind)
      fits = model_id.starts_with("ggml-") && model_id.ends_with(".bin");
    else if (kind == kLlmKind)
      fits = model_id.ends_with(".gguf");
  }
  if (!fits) return fail(fmt::format("Unsupported modelId: {}", model_id));
  return {};
}

Result<fs::path> models_dir(const shell::AppHandle& app) {
  return core::models_dir(MARGLETS_TRY(core::resolve_user_data_dir(app)));
}

Result<fs::path> llm_models_dir(const shell::AppHandle& app) {
  return core::llm_models_dir(MARGLETS_TRY(core::resolve_user_data_dir(app)));
}

Result<fs::path> model_dir_for_kind(const shell::AppHandle& app, std::string_view kind) {
  if (kind == kWhisperKind) return models_dir(app);
  if (kind == kLlmKind) return llm_models_dir(app);
  return fail(fmt::format("Unknown model kind: {}", kind));
}

Result<std::uint64_t> ensure_dir_free_bytes(const fs::path& dir) {
  // Checked first: a NUL would cut the path short inside every system call below.
  if (dir.native().find('\0') != std::string::npos) return fail("Invalid cache dir path");
  if (auto made = platform::create_dir_all(dir); !made) {
    return fail(fmt::format("Failed to create cache dir: {}", made.error()));
  }
  struct statvfs st {};
  // Must follow the folder's creation, since statvfs fails on a path that does not exist.
  if (::statvfs(dir.c_str(), &st) != 0) return fail("statvfs failed");
  // f_bavail counts blocks of f_frsize bytes and leaves out those reserved for privileged users.
  // Both factors are widened first so the product is computed in 64 bits.
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

Result<void> check_disk_space(std::uint64_t required_bytes, std::uint64_t existing_bytes, std::uint64_t free_bytes) {
  // Unsigned subtraction would wrap to a huge need if the partial file were larger than the
  // required size, so that case counts as 0 and only the margin is asked for.
  const std::uint64_t still_needed = required_bytes > existing_bytes ? required_bytes - existing_bytes : 0;
  // With 3,000,000,000 bytes required and 1,000,000,000 on disk, need is 2,524,288,000. Exactly
  // that much free space passes; one byte less fails, and the message says 3 GB, rounded up from
  // about 2.35 GiB.
  std::uint64_t need = still_needed + kDiskMarginBytes;
  if (need < still_needed) need = UINT64_MAX;  // saturate rather than wrap
  if (free_bytes >= need) return {};
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  // Rounding up through the remainder cannot overflow, whereas adding kGiB - 1 first would when
  // need is UINT64_MAX.
  const std::uint64_t gb = need / kGiB + (need % kGiB != 0 ? 1 : 0);
  return fail(fmt::format("Not enough disk space. Need at least {} GB free.", gb));
}

std::vector<std::string> allowed_download_hosts() {
#ifdef MARGLETS_TEST_HOOKS
  // Test builds only: a local HTTPS server stands in for the model hub.
  if (const char* hosts = std::getenv("MARGLETS_TEST_DOWNLOAD_HOSTS"); hosts != nullptr && *hosts != '\0') {
    std::vector<std::string> out;
    std::string_view rest(hosts);
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      const auto item = rest.substr(0, comma);
      // Empty items are dropped, so "a,,b" gives "a" and "b". A value of commas alone gives an
      // empty list, not the built-in hosts. Spaces are kept as part of a name.
      if (!item.empty()) out.emplace_back(item);
      // The last item has no comma after it. Without this break, npos + 1 would wrap to 0, nothing
      // would be removed and the loop would not end.
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    return out;
  }
#endif
  return {MARGLETS_MODEL_HUB_HOST, MARGLETS_MODEL_FILES_HOST};
}

}  // namespace marglets::model_downloads
