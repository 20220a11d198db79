/*
 * Builds the WebKit context and answers its automation signals. create makes the data manager,
 * then the context, then registers the schemes, and connects the automation signal only when asked
 * to. When a session starts, automation_started names the program to the driver and hands out the
 * main window's view. The signals carry a plain `this`, so this object must outlive them.
 */
#include "shell/gtk_web_context.h"

#include <array>
#include <charconv>
#include <string_view>

#include "base/text.h"
#include "shell/gtk_main_window.h"
#include "shell/gtk_uri_schemes.h"

namespace marglets::shell {
namespace {

// "1.27.1" as its three numbers; a missing or unreadable part counts as 0.
std::array<guint64, 3> version_numbers(std::string_view version) {
  // Takes one part per pass: "1.27.1" gives 1 and leaves "27.1", then 27, then 1. "2.5" gives 2,
  // 5, 0, and a fourth part is ignored.
  std::array<guint64, 3> out{};
  for (auto& part : out) {
    const auto dot = version.find('.');
    const auto text = version.substr(0, dot);
    // from_chars leaves the number untouched when no digit leads, so it stays 0; "3-beta" reads as
    // 3.
    std::from_chars(text.data(), text.data() + text.size(), part);
    version = dot == std::string_view::npos ? std::string_view() : version.substr(dot + 1);
  }
  return out;
}

}  // namespace

void WebContext::create(const std::optional<std::filesystem::path>& data_dir, UriSchemes& schemes, bool automation) {
  // A pointer left null lets WebKit use its default directory for that property.
  platform::GCharPtr data, cache;
  if (data_dir) data.reset(g_strdup(data_dir->c_str()));
  if (const char* cache_root = g_get_user_cache_dir()) {
    cache.reset(g_build_filename(cache_root, config_.identifier.c_str(), nullptr));
  }
  platform::GObjectPtr<WebKitWebsiteDataManager> data_manager(
      WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.get(),
                                               "base-cache-directory", cache.get(), nullptr)));
  context_.reset(webkit_web_context_new_with_website_data_manager(data_manager.get()));
  schemes.register_on(context_.get());

  if (automation) {
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    g_signal_connect(context_.get(), "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       static_cast<WebContext*>(self)->automation_started(session);
                     }),
                     this);
  }
}

void WebContext::automation_started(WebKitAutomationSession* session) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  // WebDriver browser names are lower case by custom.
  webkit_application_info_set_name(info, text::ascii_lower(config_.product_name).c_str());
  const auto [major, minor, micro] = version_numbers(config_.version);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  // The session keeps its own reference to the info.
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                     return static_cast<WebContext*>(self)->window_.view();
                   }),
                   this);
}

}  // namespace marglets::shell
