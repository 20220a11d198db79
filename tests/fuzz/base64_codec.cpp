// Base64 as the bridge decodes request bodies and as the secrets codec reads stored values, the codec's UTF-8
// check, and a stored value opened and sealed: what decodes re-encodes to the same text, a sealed value opens
// to itself, and any payload is refused or opened without harm.
#include <algorithm>
#include <memory>

#include "base/base64.h"
#include "base/text.h"
#include "harness.h"
#include "secrets/secrets.h"

using namespace marglets;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);

  std::vector<std::uint8_t> bridge;
  const bool bridge_ok = base64::decode_into(text, bridge).has_value();
  const auto strict = secrets::base64_decode(text);
  if (strict) {
    FUZZ_CHECK(secrets::base64_encode(strict->data(), strict->size()) == text);
    FUZZ_CHECK(bridge_ok && bridge == *strict);
  }
  const std::string encoded = base64::encode(data, size);
  const auto back = secrets::base64_decode(encoded);
  FUZZ_CHECK(back && back->size() == size && std::equal(back->begin(), back->end(), data));

  const auto problem = secrets::utf8_error(text);
  FUZZ_CHECK(problem.has_value() != text::is_valid_utf8(text));

  static secrets::KeyService keys(std::make_shared<secrets::MemoryKeyStore>());
  (void)secrets::decrypt(keys, text);
  if (!problem) {
    const auto sealed = secrets::encrypt(keys, text);
    FUZZ_CHECK(sealed);
    const auto opened = secrets::decrypt(keys, *sealed);
    FUZZ_CHECK(opened && *opened == text);
  }
  return 0;
}
