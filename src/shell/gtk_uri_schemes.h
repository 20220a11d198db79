#pragma once
// What answers the web view's requests: the app's scheme (the embedded front end, and the bytes that cross
// the bridge), the program's own schemes, and the media scheme again on a loopback listener for the media
// player, which loads no custom scheme.
#include <webkit2/webkit2.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "shell/media_server.h"

namespace marglets::shell {

class AppCore;
class ByteStash;
class MainWindow;

// Main thread only; the program's handlers run on runtime tasks.
class UriSchemes {
 public:
  UriSchemes(AppCore& core, const MainWindow& window, std::shared_ptr<ByteStash> stash)
      : core_(core), window_(window), stash_(std::move(stash)) {}
  UriSchemes(const UriSchemes&) = delete;
  UriSchemes& operator=(const UriSchemes&) = delete;

  // Starts the loopback listener when the program has a media scheme; a failure is only logged.
  void start_media_server();
  // The listener for the page ({"origin","token"}), or "null" without one.
  const std::string& media_json() const { return media_json_; }
  // Answers the app's scheme and the program's schemes in `context`, all secure and CORS-enabled.
  void register_on(WebKitWebContext* context);

 private:
  struct Binding {
    UriSchemes* schemes;
    std::size_t index;
  };

  void serve_asset(WebKitURISchemeRequest* request);
  void serve_bytes(WebKitURISchemeRequest* request, const std::string& token);
  void serve_scheme(std::size_t index, WebKitURISchemeRequest* request);

  AppCore& core_;
  const MainWindow& window_;
  std::shared_ptr<ByteStash> stash_;
  MediaServer media_;
  std::string media_origin_;
  std::string media_json_ = "null";
  std::vector<std::unique_ptr<Binding>> bindings_;
};

}  // namespace marglets::shell
