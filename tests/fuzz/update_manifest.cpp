// The release feed's manifest, and the signature it carries.
#include "harness.h"
#include "shell/plugins/updater/manifest.h"
#include "shell/plugins/updater/minisign.h"

using namespace marglets::shell::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto manifest = parse_manifest(marglets::fuzz::as_text(data, size));
  if (!manifest) return 0;
  // An accepted manifest must already carry an https address and a version that parses again from
  // its kept text, since the checks below run only after acceptance.
  FUZZ_CHECK(manifest->url.starts_with("https://"));
  FUZZ_CHECK(parse_version(manifest->version_text).has_value());
  (void)parse_signature(manifest->signature);
  return 0;
}
