#pragma once
// document.cookie for the app's page in the web view: WebKit offers none to pages of a custom scheme, so
// the page reports its changes as script messages and the stored cookies come back with its start script.
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>

#include "shell/page_cookies.h"

namespace marglets::shell {

class MainWindow;

// Main thread only.
class CookieBridge {
 public:
  explicit CookieBridge(const MainWindow& window) : window_(window) {}
  CookieBridge(const CookieBridge&) = delete;
  CookieBridge& operator=(const CookieBridge&) = delete;

  // Reads the cookies kept in the web view's data folder.
  void load(const std::filesystem::path& web_data_dir);
  // Registers the handler of the page's changes with the content manager of the view to be made.
  void attach(WebKitUserContentManager* content);
  std::string init_script() const { return cookies_.init_script(); }

 private:
  void on_message(JSCValue* value);

  const MainWindow& window_;
  PageCookies cookies_;
};

}  // namespace marglets::shell
