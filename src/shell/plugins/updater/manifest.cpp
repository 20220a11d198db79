/*
 * Turns the feed's JSON text into a Manifest, field by field, and returns the first failure it
 * meets, so a caller never sees a half-filled one.
 */
#include "shell/plugins/updater/manifest.h"

#include "base/json.h"
#include "base/text.h"

namespace marglets::shell::updater {

Result<Manifest> parse_manifest(std::string_view body) {
  const Json doc = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return fail("the manifest is not a JSON object");
  // A missing key and a value of another type look the same here: a numeric version fails as
  // absent, while numeric notes are silently dropped.
  auto text_field = [&](const char* key) -> std::optional<std::string> {
    const auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  Manifest m;
  const auto version = text_field("version");
  if (!version) return fail("the manifest has no version");
  const auto parsed = parse_version(text::trim(*version));
  if (!parsed) return fail("the manifest's version is not a semantic version");
  m.version_text = std::string(text::trim(*version));
  // "v1.28.0" is kept as "1.28.0". One letter is enough, since parse_version has already refused a
  // second "v".
  if (m.version_text.starts_with('v')) m.version_text.erase(0, 1);
  m.version = *parsed;
  m.notes = text_field("notes");
  m.pub_date = text_field("pub_date");
  const auto url = text_field("url");
  const auto signature = text_field("signature");
  if (!url) return fail("the manifest has no url");
  if (!signature) return fail("the manifest has no signature");
  if (!url->starts_with("https://")) return fail("the update address is not https");
  m.url = *url;
  m.signature = *signature;
  return m;
}

}  // namespace marglets::shell::updater
