#pragma once
// Physical memory figures, read fresh from /proc/meminfo on every call.
#include <cstdint>
#include <optional>
#include <string_view>

namespace marglets::platform {

// MemTotal in bytes; nullopt when it cannot be read.
std::optional<std::uint64_t> total_memory_bytes();
// MemAvailable in bytes; nullopt when it cannot be read.
std::optional<std::uint64_t> available_memory_bytes();

// Value of the line "<key>: <n> kB" in /proc/meminfo text, in bytes (saturating).
// nullopt when the key is missing or its line is malformed.
std::optional<std::uint64_t> parse_meminfo(std::string_view text, std::string_view key);

}  // namespace marglets::platform
