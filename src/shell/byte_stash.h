#pragma once
// Bytes that cross the bridge beside a request or an answer: the page places a request's bytes with the
// shell (a POST to the app's scheme) and names them in the request; an answer's bytes wait here until the
// page fetches them. Each lot is taken once.
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "shell/ipc.h"

namespace marglets::shell {

class ByteStash {
 public:
  // Lots not taken are dropped oldest first beyond this total: a page that went away leaves none for long.
  static constexpr std::size_t kMaxBytes = std::size_t{1} << 31;

  explicit ByteStash(std::size_t max_bytes = kMaxBytes) : max_bytes_(max_bytes) {}

  // Keeps the bytes and gives the token that takes them.
  std::string put(Bytes bytes);
  std::optional<Bytes> take(const std::string& token);
  void clear();
  std::size_t size() const;

 private:
  std::size_t max_bytes_;
  mutable std::mutex mutex_;
  std::map<std::string, std::pair<std::uint64_t, Bytes>> lots_;
  std::uint64_t next_ = 0;
  std::size_t total_ = 0;
};

}  // namespace marglets::shell
