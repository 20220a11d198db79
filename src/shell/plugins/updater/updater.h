#pragma once
// The updater: reads the signed update feed, downloads a newer release, verifies it and installs it.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/plugins/updater/https_get.h"

namespace marglets::shell {

inline constexpr std::string_view kUpdaterLogTarget = "marglets_shell::updater";

struct UpdaterOptions {
  // The program file as it was when the process started; its folder is what an update replaces.
  std::filesystem::path program;
  std::string ca_file;  // empty: the system's authorities
  updater::GetLimits manifest_limits{std::chrono::seconds(30), std::chrono::seconds(60), std::chrono::seconds(30),
                                     1 << 20};
  updater::GetLimits download_limits{std::chrono::seconds(30), std::chrono::milliseconds(0), std::chrono::seconds(60),
                                     std::uint64_t{2} << 30};
};

// Settings (configuration plugins.updater): `endpoints` (the first is used; "{{target}}" and "{{arch}}"
// are filled in) and `pubkey` (Base64 of the public-key file). Without both, nothing is ever contacted.
// Commands:
//   check -> {configured:false} | {configured:true, available:false}
//            | {configured:true, available:true, rid, currentVersion, version, date, body}
//   download {rid} -> null once the archive is downloaded and its signature verified
//   install {rid} -> null once the program's folder holds the new release
//   download_and_install {rid}
std::unique_ptr<Plugin> updater_plugin(UpdaterOptions options);

}  // namespace marglets::shell
