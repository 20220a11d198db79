#pragma once
// For shell plugins only: the toolkit objects behind a window. Null in a headless application.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/app_core.h"

namespace marglets::shell {

inline GtkWindow* gtk_window_of(const AppHandle& app, std::string_view label = "main") {
  if (app.core().backend == nullptr) return nullptr;
  return static_cast<GtkWindow*>(app.core().backend->native_window(label));
}

inline WebKitWebView* web_view_of(const AppHandle& app, std::string_view label = "main") {
  if (app.core().backend == nullptr) return nullptr;
  return static_cast<WebKitWebView*>(app.core().backend->native_view(label));
}

}  // namespace marglets::shell
