#pragma once
// The web view's context: the app's own data and cache folders for WebKit, the schemes it answers and, when
// WebDriver drives the program, the automation session that takes the main window's view.
#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>

#include "platform/glib_ptr.h"
#include "shell/config.h"

namespace marglets::shell {

class MainWindow;
class UriSchemes;

// Main thread only.
class WebContext {
 public:
  WebContext(const AppConfig& config, const MainWindow& window) : config_(config), window_(window) {}
  WebContext(const WebContext&) = delete;
  WebContext& operator=(const WebContext&) = delete;

  // `data_dir` holds WebKit's website data (none when the data folder is unknown).
  void create(const std::optional<std::filesystem::path>& data_dir, UriSchemes& schemes, bool automation);
  WebKitWebContext* get() const { return context_.get(); }

 private:
  void automation_started(WebKitAutomationSession* session);

  const AppConfig& config_;
  const MainWindow& window_;
  platform::GObjectPtr<WebKitWebContext> context_;
};

}  // namespace marglets::shell
