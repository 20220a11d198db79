#pragma once
// One GET over https (redirects too) whose body goes to a sink, with limits that make it end.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace marglets::shell::updater {

struct GetLimits {
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds total_timeout{0};  // 0: none; the stall limit still ends a dead transfer
  std::chrono::seconds stall_time{60};         // below one byte a second for this long ends it
  std::uint64_t max_bytes = 0;                 // 0: no cap
};

struct GetOptions {
  GetLimits limits;
  std::string ca_file;                      // empty: the system's authorities
  std::string user_agent;                   // "Marglets/1.27.1"
  const std::atomic<bool>* stop = nullptr;  // set: the transfer ends at the next chance
};

// The sink takes each piece of the body; a text it returns ends the transfer with that failure.
using BodySink = std::function<std::optional<std::string>(std::string_view piece)>;

struct GetResult {
  long status = 0;
};

// Fails for statuses of 400 and above ("HTTP 404"), for a body over the cap, and for transport errors.
// No failure text names the address: signed addresses carry tokens in their query.
Result<GetResult> https_get(const std::string& url, const GetOptions& options, const BodySink& sink);

}  // namespace marglets::shell::updater
