#pragma once
#include <vector>

#include "lib/dispatch.h"

namespace marglets::lib {
// Commands that exist only in test builds (MARGLETS_TEST_HOOKS).
void append_test_commands(std::vector<Command>& table);
}  // namespace marglets::lib
