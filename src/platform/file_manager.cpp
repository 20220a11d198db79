#include "platform/file_manager.h"

#include <gio/gio.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

namespace marglets::platform {
namespace {

struct GErrorFree {
  void operator()(GError* e) const {
    if (e != nullptr) g_error_free(e);
  }
};
struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};

bool show_items(const std::string& uri) {
  GError* raw_error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error);
  std::unique_ptr<GError, GErrorFree> error(raw_error);
  if (bus == nullptr) return false;
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&items, "s", uri.c_str());
  raw_error = nullptr;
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
  const auto canonical = std::filesystem::canonical(item, ec);
  if (ec) return fail(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
#ifdef MARGLETS_TEST_HOOKS
  // Test builds record the request instead of opening a window.
  if (const char* log = std::getenv("MARGLETS_TEST_REVEAL_LOG"); log != nullptr && *log != '\0') {
    std::ofstream(log, std::ios::app) << canonical.string() << "\n";
    return {};
  }
#endif
  std::unique_ptr<char, GFreeDeleter> uri(g_filename_to_uri(canonical.c_str(), nullptr, nullptr));
  if (!uri) return fail("Failed to reveal " + canonical.string());
  if (show_items(uri.get())) return {};
  // No file manager service: open the folder that holds the item (or the folder itself).
  const auto folder = std::filesystem::is_directory(canonical) ? canonical : canonical.parent_path();
  std::unique_ptr<char, GFreeDeleter> folder_uri(g_filename_to_uri(folder.c_str(), nullptr, nullptr));
  GError* raw_error = nullptr;
  if (g_app_info_launch_default_for_uri(folder_uri.get(), nullptr, &raw_error)) return {};
  std::unique_ptr<GError, GErrorFree> error(raw_error);
  return fail(error ? std::string(error->message) : "Failed to open " + folder.string());
}

}  // namespace marglets::platform
