/*
 * Keeps the page's cookies in step with a stored set: load() reads it from cookies.json, and each
 * string message from the app's page is applied to it. Both pass the current time in whole
 * seconds.
 */
#include "shell/gtk_cookies.h"

#include "platform/glib_ptr.h"
#include "shell/gtk_main_window.h"
#include "shell/gtk_page_origin.h"

namespace marglets::shell {

void CookieBridge::load(const std::filesystem::path& web_data_dir) {
  cookies_.load(web_data_dir / "cookies.json", g_get_real_time() / G_USEC_PER_SEC);
}

void CookieBridge::attach(WebKitUserContentManager* content) {
  // Signal detail and registered handler name come from the same constant, so they cannot drift
  // apart.
  const std::string signal = std::string("script-message-received::") + PageCookies::kMessageHandler;
  g_signal_connect(content, signal.c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
                     static_cast<CookieBridge*>(self)->on_message(webkit_javascript_result_get_js_value(result));
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler(content, PageCookies::kMessageHandler);
}

void CookieBridge::on_message(JSCValue* value) {
  WebKitWebView* view = window_.view();
  // Other pages' messages and values that are not strings are dropped silently.
  if (!is_app_page(view != nullptr ? webkit_web_view_get_uri(view) : nullptr) || !jsc_value_is_string(value)) {
    return;
  }
  const platform::GCharPtr text(jsc_value_to_string(value));
  cookies_.apply(text.get(), g_get_real_time() / G_USEC_PER_SEC);
}

}  // namespace marglets::shell
