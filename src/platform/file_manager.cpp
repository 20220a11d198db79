/*
 * Turns an item into a canonical file URI and tries two routes to show it. The first is a blocking
 * D-Bus call on the session bus; if it gives no reply for whatever reason, the containing folder
 * is launched through GIO. Only the second route's error text reaches the caller, since the first
 * reports a plain bool.
 */
#include "platform/file_manager.h"

#include <gio/gio.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "platform/fs.h"
#include "platform/glib_ptr.h"

namespace marglets::platform {
namespace {

bool show_items(const std::string& uri) {
  GError* raw_error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error);
  GErrorPtr error(raw_error);
  if (bus == nullptr) return false;
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  // The builder starts only after the bus check, so the early return leaves nothing to release.
  // g_variant_new below consumes it.
  g_variant_builder_add(&items, "s", uri.c_str());
  raw_error = nullptr;
  // Blocks the calling thread for up to 2000 ms. With NO_AUTO_START a service that is not already
  // running makes the call fail, which leads to the folder fallback.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &raw_error);
  error.reset(raw_error);
  g_object_unref(bus);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

Result<void> reveal_in_file_manager(const std::filesystem::path& item) {
  std::error_code ec;
  // Also fails when the item does not exist, so a missing item is reported before the desktop is
  // contacted.
  const auto canonical = std::filesystem::canonical(item, ec);
  if (ec) return fail(os_error_text(ec.value()));
#ifdef MARGLETS_TEST_HOOKS
  // Test builds record the request instead of opening a window.
  if (const char* log = std::getenv("MARGLETS_TEST_REVEAL_LOG"); log != nullptr && *log != '\0') {
    std::ofstream(log, std::ios::app) << canonical.string() << "\n";
    return {};
  }
#endif
  GCharPtr uri(g_filename_to_uri(canonical.c_str(), nullptr, nullptr));
  if (!uri) return fail("Failed to reveal " + canonical.string());
  if (show_items(uri.get())) return {};
  // No file manager service: open the folder that holds the item (or the folder itself).
  const auto folder = std::filesystem::is_directory(canonical, ec) ? canonical : canonical.parent_path();
  GCharPtr folder_uri(g_filename_to_uri(folder.c_str(), nullptr, nullptr));
  GError* raw_error = nullptr;
  if (g_app_info_launch_default_for_uri(folder_uri.get(), nullptr, &raw_error)) return {};
  GErrorPtr error(raw_error);
  return fail(error ? std::string(error->message) : "Failed to open " + folder.string());
}

}  // namespace marglets::platform
