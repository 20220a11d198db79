#include "platform/opener.h"

#include <gio/gio.h>

#include <cstdlib>
#include <fstream>

namespace marglets::platform {

Result<void> open_with_default_handler(const std::string& url) {
#ifdef MARGLETS_TEST_HOOKS
  // Test builds record the address instead of starting a browser.
  if (const char* log = std::getenv("MARGLETS_TEST_OPEN_LOG"); log != nullptr && *log != '\0') {
    std::ofstream(log, std::ios::app) << url << "\n";
    return {};
  }
#endif
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
  std::string text = error != nullptr ? error->message : "Failed to open " + url;
  if (error != nullptr) g_error_free(error);
  return fail(std::move(text));
}

}  // namespace marglets::platform
