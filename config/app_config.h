#pragma once
// The application's configuration, built once at start-up.
#include <span>

#include "base/result.h"
#include "shell/config.h"

namespace marglets::config {

// Parses the embedded configuration and attaches the embedded front end.
Result<shell::AppConfig> build_app_config();

// The built front end, Brotli-compressed (generated at build time).
std::span<const shell::Asset> embedded_assets();

// Build settings of the release process; empty in development builds.
struct ReleaseSettings {
  std::string updater_endpoint;
  std::string updater_pubkey;
  std::string analytics_app_key;
  std::string analytics_host;
};
const ReleaseSettings& release_settings();

}  // namespace marglets::config
