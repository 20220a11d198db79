#pragma once
// Usage analytics: events from the page are queued and posted in the background to the analytics
// service ("{host}/api/v0/events", the app key in the header "App-Key").
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace marglets::shell {

inline constexpr std::string_view kAnalyticsLogTarget = "marglets_shell::analytics";

struct AnalyticsOptions {
  std::string app_key;              // "<letter>-<region>-<digits>"; region "SH" is a self-hosted service
  std::optional<std::string> host;  // the service's base URL; required for a self-hosted key
  std::chrono::milliseconds flush_interval{60'000};
  std::chrono::milliseconds exit_flush_limit{2'000};  // what is left goes out at exit within this time
  std::string ca_file;                                // empty: the system's authorities
};

// Command: track_event {name, props?} -> null at once; the event is queued (or dropped when tracking is
// disabled). An event carries its name, props, the UTC time, a per-run session id, the app version and
// the OS, and nothing that names the machine or the user.
std::unique_ptr<Plugin> analytics_plugin(AnalyticsOptions options);

}  // namespace marglets::shell
