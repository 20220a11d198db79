#pragma once
// Update signatures in the minisign format: a public-key file and a signature file, each handed over
// as the Base64 text of the whole file. Verification uses libsodium's Ed25519.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace marglets::shell::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class SignatureAlgorithm {
  Legacy,     // "Ed": Ed25519 over the file itself
  Prehashed,  // "ED": Ed25519 over the file's BLAKE2b-512 hash
};

struct Signature {
  SignatureAlgorithm algorithm = SignatureAlgorithm::Prehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

inline constexpr std::size_t kPrehashBytes = 64;  // BLAKE2b-512

// From the Base64 text of a public-key file ("untrusted comment: ..." then the key line).
Result<PublicKey> parse_public_key(std::string_view base64_file);
// From the Base64 text of a signature file (four lines).
Result<Signature> parse_signature(std::string_view base64_file);

// True when `signed_data` (the file for Legacy, its BLAKE2b-512 hash for Prehashed) carries a valid
// signature by `key`, including the global signature over the signature and the trusted comment.
bool verify_signature(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> signed_data);

}  // namespace marglets::shell::updater
