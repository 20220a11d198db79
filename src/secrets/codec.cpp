/*
 * Wipes the buffers of the two secret holders when they are destroyed or given new contents, and
 * converts and checks the bytes around encryption. Stored keys and payloads come in through
 * base64_decode; new keys and sealed values leave through base64_encode. utf8_error is the last
 * check on decrypted bytes before decrypt returns them as text.
 */
#include <fmt/format.h>
#include <openssl/crypto.h>

#include "base/base64.h"
#include "secrets/secrets.h"

namespace marglets::secrets {

SecretBytes::~SecretBytes() {
  OPENSSL_cleanse(bytes_.data(), bytes_.size());
}
SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
  other.bytes_.clear();
}
SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    // Wiped first, because the assignment below may free this buffer without clearing it.
    OPENSSL_cleanse(bytes_.data(), bytes_.size());
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

// Wipes the capacity too: a short text lives inside the object itself.
SecretText::~SecretText() {
  OPENSSL_cleanse(text_.data(), text_.capacity());
}
SecretText::SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) {
  // Moving a short string copies its characters and can leave them in the source, so the source is
  // wiped too.
  OPENSSL_cleanse(other.text_.data(), other.text_.capacity());
  other.text_.clear();
}
SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    OPENSSL_cleanse(text_.data(), text_.capacity());
    text_ = std::move(other.text_);
    OPENSSL_cleanse(other.text_.data(), other.text_.capacity());
    other.text_.clear();
  }
  return *this;
}

std::string base64_encode(const std::uint8_t* data, std::size_t size) {
  return base64::encode(data, size);
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  std::vector<std::uint8_t> out;
  if (auto decoded = base64::decode_into(text, out); !decoded) {
    // A failed decode may already have written leading bytes of a key into out.
    OPENSSL_cleanse(out.data(), out.size());
    return fail(std::move(decoded).error());
  }
  return out;
}

std::optional<std::string> utf8_error(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    std::size_t len = 0;
    std::uint32_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;  // no overlong forms
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    } else {
      // 80 to BF cannot start a sequence, C0 and C1 would only give overlong forms, and F5 to FF
      // lie past U+10FFFF.
      return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    }
    // Bytes accepted so far, for the message: E2 82 41 fails at 41 with good at 2, while E2 82 at
    // the end of the input is reported as incomplete.
    std::size_t good = 1;
    for (std::size_t k = 1; k < len; ++k) {
      if (i + k >= n) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      const unsigned char b = s[i + k];
      const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
      if (!ok) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", good, i);
      ++good;
    }
    i += len;
  }
  return std::nullopt;
}

}  // namespace marglets::secrets
