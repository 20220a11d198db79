/*
 * Decodes minisign key and signature files and checks signatures against them. Both parsers peel
 * two layers: the outer Base64 yields the text file, whose lines are split and whose data lines
 * are Base64 again, holding fixed-size binary records. The resulting PublicKey and Signature then
 * meet in verify_signature, which accepts the data when both the signature over it and the global
 * signature hold. Hashing is left to the caller, who must look at the signature's algorithm to
 * know whether to pass the file or its digest.
 */
#include "shell/plugins/updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "base/text.h"

namespace marglets::shell::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  text = text::trim(text);
  // Four characters carry at most three bytes, and the extra 3 cover a last group without a full
  // four characters. The 56 characters of a 42-byte key record get 56 / 4 * 3 + 3 = 45 bytes,
  // later cut to the 42 decoded.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // With an end pointer given, libsodium stops at the first foreign character without failing, so
  // the end must be compared too; otherwise valid Base64 followed by junk would pass.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The lines of a small text file, without their line ends (LF or CRLF); a final empty line is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // "a\r\nb\n" gives "a" and "b": after the last line end nothing is left and the loop stops. The
  // views point into the caller's text, which has to outlive them.
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// Reads N bytes without a check, so callers compare the decoded size first.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& to, const std::uint8_t* from) {
  std::copy_n(from, N, to.begin());
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view base64_file) {
  constexpr std::string_view kInvalid = "The update public key of this build is not valid.";
  const auto file = decode_base64(base64_file);
  if (!file) return fail(std::string(kInvalid));
  // Must stay a named variable: the lines below are views into it.
  const std::string text = as_text(*file);
  const auto lines = lines_of(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) return fail(std::string(kInvalid));
  const auto key = decode_base64(lines[1]);
  // The record is 42 bytes: two algorithm letters, the key id from offset 2 and the key from
  // offset 10.
  if (!key || key->size() != 2 + 8 + 32 || (*key)[0] != 'E' || (*key)[1] != 'd') return fail(std::string(kInvalid));
  PublicKey out;
  copy_into(out.key_id, key->data() + 2);
  copy_into(out.key, key->data() + 10);
  return out;
}

Result<Signature> parse_signature(std::string_view base64_file) {
  constexpr std::string_view kInvalid = "The update signature is not valid.";
  const auto file = decode_base64(base64_file);
  if (!file) return fail(std::string(kInvalid));
  const std::string text = as_text(*file);
  const auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return fail(std::string(kInvalid));
  }
  const auto sig = decode_base64(lines[1]);
  const auto global = decode_base64(lines[3]);
  // The signature record is 2 + 8 + 64 = 74 bytes, laid out like the key record; the global
  // signature is 64 bare bytes with no letters or id.
  if (!sig || sig->size() != 2 + 8 + 64 || !global || global->size() != 64) return fail(std::string(kInvalid));
  Signature out;
  // The case of the second letter alone tells the two algorithms apart.
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    out.algorithm = SignatureAlgorithm::Legacy;
  } else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    out.algorithm = SignatureAlgorithm::Prehashed;
  } else {
    return fail(std::string(kInvalid));
  }
  copy_into(out.key_id, sig->data() + 2);
  copy_into(out.signature, sig->data() + 10);
  out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  copy_into(out.global_signature, global->data());
  return out;
}

bool verify_signature(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> signed_data) {
  // Repeated calls are fine: libsodium returns 1, not a negative value, when it is already
  // initialised.
  if (sodium_init() < 0) return false;
  if (key.key_id != signature.key_id) return false;
  // A prehashed signature covers the digest, so a caller passing the file by mistake is refused
  // here unless it happens to be 64 bytes long.
  if (signature.algorithm == SignatureAlgorithm::Prehashed && signed_data.size() != kPrehashBytes) return false;
  if (crypto_sign_verify_detached(signature.signature.data(), signed_data.data(), signed_data.size(), key.key.data()) !=
      0) {
    return false;
  }
  // The trusted comment is bound to this signature by a second one over both.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  // A 20-byte comment makes an 84-byte message: the 64 signature bytes, then the comment without
  // its prefix or line end.
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  return crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) ==
         0;
}

}  // namespace marglets::shell::updater
