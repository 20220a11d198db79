#pragma once
// Commands of the application shell itself: the data folder, the log folder and memory figures.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/command.h"

namespace marglets::lib {

void append_system_commands(std::vector<core::Command>& table);

// Bytes as gibibytes with a fraction (0 when unknown).
double bytes_to_gib(std::optional<std::uint64_t> bytes);

}  // namespace marglets::lib
