#pragma once
// Model files and their downloads.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace marglets::model_downloads {

// The cancel flags of running downloads by "<kind>:<modelId>". One mutex guards the map; used by
// download tasks and the cancel command.
class DownloadRegistry {
 public:
  bool empty() const {
    std::lock_guard lock(mutex_);
    return flags_.empty();
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> flags_;
};

}  // namespace marglets::model_downloads
