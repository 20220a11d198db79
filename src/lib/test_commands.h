#pragma once
#include <vector>

#include "core/command.h"

namespace marglets::lib {
// Commands that exist only in test builds (MARGLETS_TEST_HOOKS).
void append_test_commands(std::vector<core::Command>& table);
}  // namespace marglets::lib
