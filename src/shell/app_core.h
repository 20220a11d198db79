#pragma once
// Shell internals shared by the windowed and the headless application. Not for program code.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/acl.h"
#include "shell/app.h"

namespace marglets::shell {

// What only a real window system can do.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual void deliver_event(std::string_view event, const Json& payload) = 0;  // main thread
  virtual bool focus_window(std::string_view label) = 0;                        // main thread
  virtual void exit(int code = 0) = 0;                                          // any thread
  // Main thread: the toolkit's window and web view objects of a window, or null (headless).
  virtual void* native_window(std::string_view /*label*/) { return nullptr; }
  virtual void* native_view(std::string_view /*label*/) { return nullptr; }
  virtual Result<void> set_menu(const std::vector<MenuItem>& bar, const AboutInfo& about) = 0;  // main thread
  virtual bool activate_menu_item(std::string_view id) = 0;                                     // main thread
};

// Shared by every thread through AppHandle. Fields are set during building (main thread) and read
// afterwards; `listeners_mutex_` guards the page's event listeners.
class AppCore {
 public:
  explicit AppCore(std::shared_ptr<Runtime> rt) : runtime(std::move(rt)) {}

  std::shared_ptr<Runtime> runtime;
  AppConfig config;
  std::optional<Grant> grant;
  StateRegistry states;
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::vector<std::pair<std::string, UriSchemeHandler>> schemes;
  std::string media_scheme;  // also served on the loopback listener, when set
  InvokeHandler invoke;
  SetupHook setup;
  WindowEventHandler window_event;
  QuitRequestHandler quit_request;
  MenuEventHandler menu_listener;  // set on the main thread, called there
  Backend* backend = nullptr;
  std::atomic<bool> restart_requested{false};

  AppHandle handle() { return AppHandle(this); }

  // Main thread: routes one request from the page to its plugin or the invoke handler; it is answered
  // with an error when the handler throws.
  void route(InvokeRequest req);
  // Any thread: the answer of scheme `scheme_index`'s handler (a 500 when it throws).
  UriResponse answer_uri_request(std::size_t scheme_index, const UriRequest& request);
  Result<void> init_plugins();
  std::string init_scripts() const;
  void run_event(const RunEvent& event);
  void window_created(std::string_view label);
  // Plugins first, then the program's listener.
  void dispatch_window_event(const WindowEvent& event);

  // Any thread: queues the event for the page's listeners.
  void emit(std::string event, Json payload);
  // Main thread: the page went away or reloaded; its listeners went with it.
  void clear_listeners();
  bool has_listener(std::string_view event) const;

 private:
  // False when nothing took the request.
  bool route_to_handler(InvokeRequest& req);
  void handle_event_command(std::string_view command, InvokeRequest& req);

  mutable std::mutex listeners_mutex_;
  std::map<std::uint64_t, std::string> listeners_;
  std::uint64_t next_listener_ = 1;
};

}  // namespace marglets::shell
