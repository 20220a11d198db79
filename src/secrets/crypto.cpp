/*
 * Seals and opens short texts with AES-256-GCM under the settings key. Both directions fetch the
 * key through KeyService, which reads the store each time and creates the key if there is none,
 * then pass it to seal or open_sealed. The sealed form carries its own nonce and tag, so the key
 * is all that is needed to open it. Failures come back as error texts whose first words tell
 * keychain, payload and cipher trouble apart.
 */
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

#include "secrets/secrets.h"
#include "shell/log.h"

namespace marglets::secrets {
namespace {

// The first queued OpenSSL error (never key material), or a fallback when the queue is empty.
std::string openssl_error_text(std::string_view fallback) {
  const unsigned long code = ERR_get_error();
  // Drops the rest of the queue, so that a later failure is not reported with a stale error.
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

Result<SecretBytes> parse_stored_key(const SecretText& text) {
  auto decoded = base64_decode(text.str());
  if (!decoded) return fail(fmt::format("Corrupt encryption key in keychain: {}", decoded.error()));
  SecretBytes key;
  // Moved into the wiping holder before the length check, so a key of the wrong length is wiped as
  // well.
  key.vector() = std::move(*decoded);
  if (key.size() != kKeyBytes) return fail("Corrupt encryption key in keychain: wrong length");
  return key;
}

std::string store_error_text(const StoreError& error) {
  return error.kind == StoreError::Kind::Unavailable ? fmt::format("Keychain unavailable: {}", error.cause)
                                                     : fmt::format("Failed to store encryption key: {}", error.cause);
}

Result<std::string> seal(const SecretBytes& key, std::string_view value) {
  // The cipher counts in int; no API key comes near this.
  if (value.size() > static_cast<std::size_t>(INT_MAX) - kNonceBytes - kTagBytes) {
    return fail("Encryption failed: value too long");
  }
  // Laid out as nonce, ciphertext, tag. GCM does not pad, so a 5-byte value takes 12 + 5 + 16 = 33
  // bytes, which become 44 Base64 characters.
  SecretBytes out(kNonceBytes + value.size() + kTagBytes);
  // GCM must not use a nonce twice under one key, so each call draws a new one; sealing the same
  // value again gives a different payload.
  if (RAND_bytes(out.data(), static_cast<int>(kNonceBytes)) != 1) {
    return fail(fmt::format("Encryption failed: {}", openssl_error_text("no random bytes")));
  }
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  std::uint8_t* cipher_text = out.data() + kNonceBytes;
  int written = 0;
  int final_written = 0;
  // The order matters: the cipher is chosen first, then the nonce length, and only then are key
  // and nonce set. The tag exists only after the final step.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), out.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), cipher_text, &written, reinterpret_cast<const unsigned char*>(value.data()),
                        static_cast<int>(value.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), cipher_text + written, &final_written) != 1 ||
      static_cast<std::size_t>(written + final_written) != value.size() ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), cipher_text + value.size()) !=
          1) {
    return fail(fmt::format("Encryption failed: {}", openssl_error_text("cipher error")));
  }
  return base64_encode(out.data(), out.size());
}

// Needs more than kNonceBytes bytes, which decrypt checks beforehand; with fewer, the unsigned
// subtraction below would wrap round.
Result<SecretText> open_sealed(const SecretBytes& key, const std::vector<std::uint8_t>& sealed) {
  // 28 bytes is the shortest payload accepted here, a sealed empty value: 28 - 12 = 16, and
  // cipher_len is 0.
  if (sealed.size() - kNonceBytes < kTagBytes) return fail("Decryption failed: ciphertext shorter than the tag");
  if (sealed.size() > static_cast<std::size_t>(INT_MAX)) return fail("Decryption failed: payload too long");
  const std::size_t cipher_len = sealed.size() - kNonceBytes - kTagBytes;
  // Decrypted in place inside a SecretText, because these bytes are written before the tag is
  // checked and must be wiped if it does not match.
  SecretText plain(std::string(cipher_len, '\0'));
  auto* plain_bytes = reinterpret_cast<unsigned char*>(plain.str().data());
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int written = 0;
  int final_written = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), sealed.data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), plain_bytes, &written, sealed.data() + kNonceBytes, static_cast<int>(cipher_len)) !=
          1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                          const_cast<std::uint8_t*>(sealed.data() + kNonceBytes + cipher_len)) != 1) {
    return fail(fmt::format("Decryption failed: {}", openssl_error_text("cipher error")));
  }
  // The tag comparison inside the final step is constant-time.
  if (EVP_DecryptFinal_ex(ctx.get(), plain_bytes + written, &final_written) != 1) {
    ERR_clear_error();
    // A wrong key and an altered nonce, ciphertext or tag all end here with the same text.
    return fail("Decryption failed: authentication failed");
  }
  return plain;
}

}  // namespace

Result<SecretBytes> KeyService::get_or_create_settings_key() {
  std::lock_guard lock(mutex_);
  auto found = store_->get();
  // A failed read is not taken for a missing item: creating a key while the keyring is merely
  // locked could leave older payloads without the key that opens them.
  if (!found) return fail(store_error_text(found.error()));
  if (*found) return parse_stored_key(**found);

  SecretBytes key(kKeyBytes);
  if (RAND_bytes(key.data(), static_cast<int>(kKeyBytes)) != 1) {
    return fail(fmt::format("Failed to store encryption key: {}", openssl_error_text("no random bytes")));
  }
  const SecretText text(base64_encode(key.data(), key.size()));
  auto stored = store_->set(text);
  // The new key is handed out only once it is stored; otherwise a value could be sealed under a
  // key that is then lost.
  if (!stored) return fail(store_error_text(stored.error()));
  shell::log::info(kLogTarget, "Created a new settings encryption key in the keychain");
  return key;
}

Result<std::string> encrypt(KeyService& keys, std::string_view value) {
  const auto key = MARGLETS_TRY(keys.get_or_create_settings_key());
  return seal(key, value);
}

Result<std::string> decrypt(KeyService& keys, std::string_view payload) {
  // The payload is checked before the keychain is touched.
  auto sealed = base64_decode(payload);
  if (!sealed) return fail(fmt::format("Invalid encrypted payload: {}", sealed.error()));
  // Leaves at least one byte after the nonce, as open_sealed requires. Payloads of 13 to 27 bytes
  // pass here and fail there on the tag length.
  if (sealed->size() <= kNonceBytes) return fail("Invalid encrypted payload: too short");
  const auto key = MARGLETS_TRY(keys.get_or_create_settings_key());
  auto plain = MARGLETS_TRY(open_sealed(key, *sealed));
  if (auto bad = utf8_error(plain.str())) return fail(fmt::format("Decrypted payload not UTF-8: {}", *bad));
  return std::string(plain.str());
}

// Does the full read, so it may create and store a key, and it is false for a corrupt key as well
// as for an unreachable store.
bool is_available(KeyService& keys) {
  return keys.get_or_create_settings_key().has_value();
}

}  // namespace marglets::secrets
