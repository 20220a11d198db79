#pragma once
// API-key encryption under one 256-bit settings key held in the user's keychain (the Secret Service
// here), and the secrets commands. Key material never leaves this module: not in a log line, an error
// text or an answer.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/command.h"

namespace marglets::secrets {

inline constexpr std::string_view kLogTarget = "marglets_lib::secrets";
inline constexpr std::string_view kKeychainService = "io.vq.marglets";
inline constexpr std::string_view kKeychainAccount = "settings-encryption-key";
inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;
// Every call to the Secret Service gives up after this, so a hung or prompting service never holds
// the main thread.
inline constexpr std::chrono::milliseconds kKeychainTimeout{3000};

// A byte buffer that is wiped when it goes.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : bytes_(size) {}
  ~SecretBytes();
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  std::vector<std::uint8_t>& vector() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Text that is wiped when it goes (a stored key's Base64 form, a value on its way in or out).
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  ~SecretText();
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  const std::string& str() const { return text_; }
  std::string& str() { return text_; }

 private:
  std::string text_;
};

// --- codecs -----------------------------------------------------------------------------------

// Standard Base64 (RFC 4648 alphabet) with "=" filling.
std::string base64_encode(const std::uint8_t* data, std::size_t size);
// Strict decoding: the filling exactly as the encoder writes it, no trailing bits, nothing else.
// The error texts name an offset, never the offending character (it may be part of a key).
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);
// Empty when the bytes are UTF-8, else the description of the first bad sequence.
std::optional<std::string> utf8_error(std::string_view bytes);

// --- key store ----------------------------------------------------------------------------------

// How a store failed: the item could not be reached at all, or a new one could not be written.
struct StoreError {
  enum class Kind { Unavailable, WriteFailed };
  Kind kind;
  std::string cause;
};
template <class T>
using StoreResult = std::expected<T, StoreError>;

// The one keychain item of the settings key. Implementations never wait on a user prompt.
class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // The item's password, or nullopt when there is no item.
  virtual StoreResult<std::optional<SecretText>> get() = 0;
  // Creates the item with that password.
  virtual StoreResult<void> set(const SecretText& password) = 0;
};

// The user's default keyring through the Secret Service (libsecret). A locked keyring, a missing
// service or one that does not answer within `timeout` is an error at once, never a prompt.
std::shared_ptr<KeyStore> make_keychain_store(std::chrono::milliseconds timeout = kKeychainTimeout);

// An in-memory item for tests. Used from any thread; `mutex_` guards every member.
class MemoryKeyStore final : public KeyStore {
 public:
  explicit MemoryKeyStore(std::optional<std::string> password = std::nullopt) : password_(std::move(password)) {}

  StoreResult<std::optional<SecretText>> get() override;
  StoreResult<void> set(const SecretText& password) override;

  // Faults to inject: every later get (or set) fails with that cause.
  void fail_get(std::string cause);
  void fail_set(std::string cause);
  // Runs inside every get, before the item is read (to widen race windows in tests).
  void on_get(std::function<void()> hook);

  std::optional<std::string> password() const;
  int gets() const;
  int sets() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> password_;
  std::optional<std::string> get_fault_;
  std::optional<std::string> set_fault_;
  std::function<void()> on_get_;
  int gets_ = 0;
  int sets_ = 0;
};

// --- the settings key and the commands' bodies --------------------------------------------------

// Managed state of the secrets commands. Used from any thread; `mutex_` serialises every keychain
// access, so two first calls cannot create two different keys.
class KeyService {
 public:
  explicit KeyService(std::shared_ptr<KeyStore> store) : store_(std::move(store)) {}

  // Reads the key from the store, creating and storing a new random one when there is no item.
  // A corrupt item is reported, never replaced. The key is not cached: every call reads the store.
  Result<SecretBytes> get_or_create_settings_key();

  KeyStore& store() { return *store_; }

 private:
  std::mutex mutex_;
  std::shared_ptr<KeyStore> store_;
};

// The key service of the real program: the keychain store.
std::shared_ptr<KeyService> make_keychain_key_service();

// Base64 of nonce + AES-256-GCM ciphertext + tag.
Result<std::string> encrypt(KeyService& keys, std::string_view value);
Result<std::string> decrypt(KeyService& keys, std::string_view payload);
bool is_available(KeyService& keys);

// secrets_encrypt, secrets_decrypt and secrets_is_available, all on the main thread.
void append_secrets_commands(std::vector<core::Command>& table);

}  // namespace marglets::secrets
