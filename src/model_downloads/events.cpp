// The registry of running downloads and the "models:progress" events.
#include <fmt/format.h>

#include <cmath>

#include "model_downloads/model_downloads.h"

namespace marglets::model_downloads {

std::string DownloadRegistry::key(std::string_view kind, std::string_view model_id) {
  return fmt::format("{}:{}", kind, model_id);
}

// Returns nullptr for a key already in the map and leaves the running download's flag as it was.
// The null placeholder means a flag is allocated only for a new key, and the lock keeps find from
// seeing it before the real flag is stored.
DownloadRegistry::Flag DownloadRegistry::try_register(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto [it, inserted] = flags_.try_emplace(key, nullptr);
  if (!inserted) return nullptr;
  it->second = std::make_shared<std::atomic<bool>>(false);
  return it->second;
}

void DownloadRegistry::remove(const std::string& key, const Flag& flag) {
  std::lock_guard lock(mutex_);
  // Compares the pointers, not the cancel values. A task that ends late, after its key was removed
  // and registered again, holds a different flag and so cannot erase the newer entry.
  if (auto it = flags_.find(key); it != flags_.end() && it->second == flag) flags_.erase(it);
}

DownloadRegistry::Flag DownloadRegistry::find(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = flags_.find(key);
  // The caller shares ownership, so the flag stays valid even if remove drops the entry right
  // after the lock is released.
  return it == flags_.end() ? nullptr : it->second;
}

bool DownloadRegistry::empty() const {
  std::lock_guard lock(mutex_);
  return flags_.empty();
}

namespace {

// One overload for each alternative of ModelDownloadEvent; std::visit does not compile if an
// alternative has none.
struct EventJson {
  Json operator()(const DownloadStarted& e) const {
    return Json{{"type", "model-download-started"},
                {"kind", e.kind},
                {"modelId", e.model_id},
                {"name", e.name},
                {"size", e.size},
                {"resumed", e.resumed}};
  }
  Json operator()(const DownloadProgress& e) const {
    return Json{{"type", "model-download-progress"}, {"kind", e.kind},   {"modelId", e.model_id},
                {"downloaded", e.downloaded},        {"total", e.total}, {"percent", e.percent}};
  }
  Json operator()(const DownloadComplete& e) const {
    return Json{{"type", "model-download-complete"}, {"kind", e.kind}, {"modelId", e.model_id}};
  }
  Json operator()(const DownloadError& e) const {
    return Json{{"type", "model-download-error"}, {"kind", e.kind}, {"modelId", e.model_id}, {"error", e.error}};
  }
};

}  // namespace

Json to_json(const ModelDownloadEvent& event) {
  return std::visit(EventJson{}, event);
}

void emit_model_download_event(const shell::AppHandle& app, const ModelDownloadEvent& event) {
  app.emit(kProgressEvent, to_json(event));
}

std::uint32_t progress_percent(std::uint64_t downloaded, std::uint64_t total) {
  if (total == 0) return 0;
  // 199 of 200 bytes is 99.5 and rounds to 100, so 100 percent can be reported before the last
  // byte.
  const double percent = std::round(static_cast<double>(downloaded) / static_cast<double>(total) * 100.0);
  // Capping before the cast keeps the value in range when downloaded exceeds total: 150 of 100
  // gives 100.
  return percent >= 100.0 ? 100u : static_cast<std::uint32_t>(percent);
}

}  // namespace marglets::model_downloads
