#pragma once
// Semantic versions and their precedence: build metadata is ignored, a pre-release ranks below its release.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marglets::shell::updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release
};

// "1.27.1", "1.28.0-rc.1+build.5"; a leading "v" is accepted. nullopt for anything else.
std::optional<Version> parse_version(std::string_view text);

// Precedence: negative when a ranks below b, zero when equal, positive when above.
int compare_versions(const Version& a, const Version& b);

}  // namespace marglets::shell::updater
