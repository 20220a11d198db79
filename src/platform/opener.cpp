/*
 * Launches the default handler for a URL through GIO and turns a GError into a failed Result. In
 * test builds, a non-empty log variable makes it append the URL and succeed instead.
 */
#include "platform/opener.h"

#include <gio/gio.h>

#include <cstdlib>
#include <fstream>

#include "platform/glib_ptr.h"

namespace marglets::platform {

Result<void> open_with_default_handler(const std::string& url) {
#ifdef MARGLETS_TEST_HOOKS
  // Test builds record the address instead of starting a browser.
  if (const char* log = std::getenv("MARGLETS_TEST_OPEN_LOG"); log != nullptr && *log != '\0') {
    std::ofstream(log, std::ios::app) << url << "\n";
    return {};
  }
#endif
  GError* raw_error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw_error)) return {};
  // Frees the GError on return, after its message has been copied.
  const GErrorPtr error(raw_error);
  return fail(error ? std::string(error->message) : "Failed to open " + url);
}

}  // namespace marglets::platform
