/*
 * Connects the shell's command table to encrypt, decrypt and is_available. The handlers look up
 * the KeyService in the app's managed state at call time, so it has to be registered there before
 * a value can be encrypted or decrypted.
 */
#include "secrets/secrets.h"
#include "shell/app.h"
#include "shell/ipc.h"

namespace marglets::secrets {
namespace {

Result<KeyService*> key_service(const shell::AppHandle& app) {
  auto* keys = app.states().try_get<KeyService>();
  if (keys == nullptr) return fail("Keychain unavailable: no key store");
  return keys;
}

Result<Json> secrets_encrypt(const shell::AppHandle& app, const shell::InvokeRequest& req) {
  // Held as SecretText so that this copy is wiped on every way out, also when no key service is
  // found.
  const SecretText value(MARGLETS_TRY(shell::args::required<std::string>(req, "value")));
  auto* keys = MARGLETS_TRY(key_service(app));
  return Json(MARGLETS_TRY(encrypt(*keys, value.str())));
}

Result<Json> secrets_decrypt(const shell::AppHandle& app, const shell::InvokeRequest& req) {
  const auto payload = MARGLETS_TRY(shell::args::required<std::string>(req, "payload"));
  auto* keys = MARGLETS_TRY(key_service(app));
  const SecretText plain(MARGLETS_TRY(decrypt(*keys, payload)));
  return Json(plain.str());
}

// A missing service is answered with false, not an error. With a service present the probe may
// create the key, since is_available goes through get_or_create_settings_key.
Result<Json> secrets_is_available(const shell::AppHandle& app, const shell::InvokeRequest&) {
  auto* keys = app.states().try_get<KeyService>();
  return Json(keys != nullptr && is_available(*keys));
}

}  // namespace

std::shared_ptr<KeyService> make_keychain_key_service() {
  return std::make_shared<KeyService>(make_keychain_store());
}

void append_secrets_commands(std::vector<core::Command>& table) {
  table.push_back({"secrets_encrypt", core::RunMode::Inline, secrets_encrypt});
  table.push_back({"secrets_decrypt", core::RunMode::Inline, secrets_decrypt});
  table.push_back({"secrets_is_available", core::RunMode::Inline, secrets_is_available});
}

}  // namespace marglets::secrets
