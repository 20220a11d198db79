#pragma once
// A loopback HTTP listener that serves one URI scheme's handler to the web view's media player, which
// cannot load custom schemes. Every request must carry this run's random token as its first path segment.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/app.h"

namespace marglets::shell {

class AppCore;

// Created, started and used on the main thread; handler calls run on runtime tasks.
class MediaServer {
 public:
  MediaServer();
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  // Listens on 127.0.0.1 at a port the system picks and answers with the handler of the core's scheme
  // `scheme_index`. `allowed_origin` may read the answers (CORS).
  Result<void> start(AppCore& core, std::size_t scheme_index, std::string allowed_origin);
  std::string origin() const;  // "http://127.0.0.1:<port>"
  const std::string& token() const { return token_; }

  // "/<token>/<rest>" → "/<rest>"; nullopt when the first segment is not the token.
  static std::optional<std::string> strip_token(std::string_view path, std::string_view token);
  static std::string random_token();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::string token_;
};

}  // namespace marglets::shell
