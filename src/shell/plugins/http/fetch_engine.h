#pragma once
// The transfers behind the HTTP plugin: one libcurl multi handle driven by a thread of its own, so a
// slow stream never holds up a command or another transfer.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "shell/ipc.h"
#include "shell/plugins/http/url.h"

namespace marglets::shell::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RequestSpec {
  std::string method;  // validated token, upper case for the standard methods
  Url url;             // already admitted by the scope
  HeaderList headers;  // validated; names as the page gave them
  std::optional<Bytes> body;
  std::optional<std::uint64_t> connect_timeout_ms;
  std::uint32_t max_redirections = 20;  // 0: a redirect response is answered as it is
};

// Whether an address may be reached; asked again for every redirect hop.
using ScopeCheck = std::function<bool(std::string_view url)>;

// Unread body bytes above which a transfer is paused until the page reads.
inline constexpr std::size_t kBodyHighWater = 1024 * 1024;
// Largest chunk one body read answers with.
inline constexpr std::size_t kBodyMaxChunk = 256 * 1024;

// Used from the main thread (the plugin's commands) and from its own transfer thread; every member
// is safe to call from any thread. Answers go through the given responders, from either thread.
class FetchEngine {
 public:
  explicit FetchEngine(ScopeCheck admits);
  ~FetchEngine();
  FetchEngine(const FetchEngine&) = delete;
  FetchEngine& operator=(const FetchEngine&) = delete;

  // Registers a request, starts it and returns its id: the request is under way while the page asks
  // for its head.
  std::uint32_t add(RequestSpec spec);
  // Answers {status, statusText, url, headers, rid} once the final response's status and headers have
  // arrived (at once when they already have), before its body; or the failure that came before them.
  void send(std::uint32_t rid, std::shared_ptr<Responder> responder);
  // Answers {chunk, done: false} with body bytes that arrived, waiting for some (a small chunk as a number
  // array, a large one as a JSON binary value), or {done: true} at the end of the body; after the end (or an
  // error) the id is forgotten.
  void read_body(std::uint32_t rid, std::shared_ptr<Responder> responder);
  // Aborts the request at any stage; waiting sends and reads are refused.
  Result<void> cancel(std::uint32_t rid);
  // Aborts the body of a request whose response has arrived.
  Result<void> cancel_body(std::uint32_t rid);
  void cancel_all();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace marglets::shell::http
