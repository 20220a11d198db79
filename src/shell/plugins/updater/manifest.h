#pragma once
// The release feed's answer: the newest release, where its archive is and its signature.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/plugins/updater/version.h"

namespace marglets::shell::updater {

struct Manifest {
  std::string version_text;  // as given, without a leading "v"
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;        // https only
  std::string signature;  // the Base64 text of a signature file
};

// The manifest's JSON text; fails for anything without a semantic version, an https url and a signature.
Result<Manifest> parse_manifest(std::string_view body);

}  // namespace marglets::shell::updater
