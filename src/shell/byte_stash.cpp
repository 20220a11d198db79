/*
 * Keeps lots of bytes under random one-time tokens, with a running total that put, take and clear
 * adjust under one mutex.
 */
#include "shell/byte_stash.h"

#include <algorithm>

#include "shell/media_server.h"

namespace marglets::shell {

std::string ByteStash::put(Bytes bytes) {
  std::string token = MediaServer::random_token();
  std::lock_guard lock(mutex_);
  total_ += bytes.size();
  lots_[token] = {next_++, std::move(bytes)};
  // The newest lot stays even if it alone exceeds the limit: with a limit of 10, a held 6 and a
  // new 7 make 13, so the 6 goes.
  while (total_ > max_bytes_ && lots_.size() > 1) {
    auto oldest = std::ranges::min_element(lots_, {}, [](const auto& lot) { return lot.second.first; });
    total_ -= oldest->second.second.size();
    lots_.erase(oldest);
  }
  return token;
}

std::optional<Bytes> ByteStash::take(const std::string& token) {
  std::lock_guard lock(mutex_);
  auto it = lots_.find(token);
  if (it == lots_.end()) return std::nullopt;
  Bytes bytes = std::move(it->second.second);
  total_ -= bytes.size();
  lots_.erase(it);
  return bytes;
}

void ByteStash::clear() {
  std::lock_guard lock(mutex_);
  lots_.clear();
  total_ = 0;
}

std::size_t ByteStash::size() const {
  std::lock_guard lock(mutex_);
  return lots_.size();
}

}  // namespace marglets::shell
