#pragma once
// Replacing the program's folder by a verified release archive in one step.
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace marglets::shell::updater {

// Present in every folder made from a release archive (the archive carries it); a folder without it,
// such as a build folder, is never replaced.
inline constexpr std::string_view kInstallMarker = ".marglets-install";
inline constexpr std::string_view kProgramName = "marglets";

// Extracts `archive` into a new sibling of the folder holding `program`, checks that it holds the
// program and the marker, exchanges the two folders in one step and removes the old one. On failure
// the installed folder is as it was and the sibling is gone.
Result<void> install_archive(const std::filesystem::path& program, const std::filesystem::path& archive);

}  // namespace marglets::shell::updater
