// The updater's minisign files: a public key and a signature, each as the Base64 text of the file, and the
// verification of a message under them.
#include "harness.h"
#include "shell/plugins/updater/minisign.h"

using namespace marglets;
using namespace marglets::shell::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto fields = fuzz::parts(fuzz::as_text(data, size), '\0', 3);
  const auto key = parse_public_key(fields[0]);
  const auto signature = parse_signature(fields[1]);
  if (key && signature) {
    const auto* message = reinterpret_cast<const std::uint8_t*>(fields[2].data());
    (void)verify_signature(*key, *signature, std::span<const std::uint8_t>(message, fields[2].size()));
  }
  return 0;
}
