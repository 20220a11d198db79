#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" filling): secrets at rest and request bodies from the page.
#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace marglets::base64 {

inline constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of each symbol, -1 for anything else.
inline constexpr std::array<std::int8_t, 256> kSymbolValues = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return values;
}();

inline int symbol_value(char c) {
  return kSymbolValues[static_cast<unsigned char>(c)];
}

inline std::string encode(const std::uint8_t* data, std::size_t size) {
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (size - i == 1) {
    const std::uint32_t n = data[i] << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (size - i == 2) {
    const std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

// Strict decoding into `out` (replaced): the filling exactly as the encoder writes it, no trailing
// bits, nothing else. The error texts name an offset, never the offending character (it may be part
// of a key). On a failure `out` may hold part of the bytes; a caller holding secrets wipes it.
inline Result<void> decode_into(std::string_view text, std::vector<std::uint8_t>& out) {
  out.clear();
  // Characters first, so a stray symbol is named by its place even in a text of the wrong length.
  std::size_t filling = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=') {
      ++filling;
      continue;
    }
    if (symbol_value(text[i]) < 0) return fail(fmt::format("Invalid symbol at offset {}", i));
    if (filling > 0) return fail("Invalid padding");  // data after "="
  }
  if (text.size() % 4 == 1) return fail(fmt::format("Invalid input length: {}", text.size()));
  if (text.size() % 4 != 0 || filling > 2) return fail("Invalid padding");

  const std::size_t data_chars = text.size() - filling;
  out.resize(data_chars * 3 / 4);
  std::size_t o = 0;
  std::size_t i = 0;
  for (; i + 4 <= data_chars; i += 4) {
    const std::uint32_t n = (symbol_value(text[i]) << 18) | (symbol_value(text[i + 1]) << 12) |
                            (symbol_value(text[i + 2]) << 6) | symbol_value(text[i + 3]);
    out[o++] = static_cast<std::uint8_t>(n >> 16);
    out[o++] = static_cast<std::uint8_t>(n >> 8);
    out[o++] = static_cast<std::uint8_t>(n);
  }
  std::uint32_t acc = 0;
  int bits = 0;
  for (; i < data_chars; ++i) {
    acc = (acc << 6) | static_cast<std::uint32_t>(symbol_value(text[i]));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[o++] = static_cast<std::uint8_t>((acc >> bits) & 0xFF);
    }
  }
  // A last group of 2 or 3 symbols leaves 4 or 2 bits that the encoder always writes as zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    return fail(fmt::format("Invalid last symbol at offset {}", data_chars - 1));
  }
  return {};
}

inline Result<std::vector<std::uint8_t>> decode(std::string_view text) {
  std::vector<std::uint8_t> out;
  MARGLETS_TRY(decode_into(text, out));
  return out;
}

}  // namespace marglets::base64
