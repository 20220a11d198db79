#pragma once
// Handing an address (web page, mail) to the desktop's default handler.
#include <string>

#include "base/result.h"

namespace marglets::platform {

Result<void> open_with_default_handler(const std::string& url);

}  // namespace marglets::platform
