#pragma once
// The command bridge inside the web view: the page's requests arrive as script messages with a reply and go
// to the core's routing; events go to the page as script calls. Bytes on either side wait in the stash.
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string_view>

#include "base/json.h"
#include "shell/ipc.h"

namespace marglets::shell {

class AppCore;
class ByteStash;
class MainWindow;

// Main thread only; answers are made on runtime tasks and handed back to the main thread.
class MessageBridge {
 public:
  MessageBridge(AppCore& core, const MainWindow& window, std::shared_ptr<ByteStash> stash)
      : core_(core), window_(window), stash_(std::move(stash)) {}
  MessageBridge(const MessageBridge&) = delete;
  MessageBridge& operator=(const MessageBridge&) = delete;

  // Registers the bridge's message handler with the content manager of the view to be made.
  void attach(WebKitUserContentManager* content);
  void deliver_event(std::string_view event, const Json& payload);

 private:
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  std::optional<InvokeRequest> read_request(JSCValue* value);

  AppCore& core_;
  const MainWindow& window_;
  std::shared_ptr<ByteStash> stash_;
};

}  // namespace marglets::shell
