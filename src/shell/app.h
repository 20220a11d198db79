#pragma once
// The desktop shell: builder, application handle and the plugin interface.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "shell/config.h"
#include "shell/ipc.h"
#include "shell/menu.h"
#include "shell/runtime.h"
#include "shell/state.h"

namespace marglets::shell {

class AppHandle;
class AppCore;

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused, Resized, Moved };
struct WindowEvent {
  std::string label;
  WindowEventKind kind;
};

enum class RunEventKind { Ready, Exit };
struct RunEvent {
  RunEventKind kind;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct UriRequest {
  std::string method;
  std::string uri;
  std::string path;  // decoded path of the URI, starting with "/"
  Headers headers;
  // First header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

struct UriResponse {
  int status = 200;
  Headers headers;
  std::string body;
};

using UriSchemeHandler = std::function<UriResponse(const AppHandle&, const UriRequest&)>;
using InvokeHandler = std::function<bool(const AppHandle&, InvokeRequest&)>;
using SetupHook = std::function<Result<void>(const AppHandle&)>;
using WindowEventHandler = std::function<void(const AppHandle&, const WindowEvent&)>;
using RunEventHandler = std::function<void(const AppHandle&, const RunEvent&)>;
// A quit the user asked for (the Quit item, its key, closing the window, or a signal). The handler calls
// `decide` exactly once, from any thread: true ends the application, false keeps it running. `may_ask`
// is false when nobody is there to answer a question (a signal).
using QuitRequestHandler =
    std::function<void(const AppHandle&, bool may_ask, std::function<void(bool proceed)> decide)>;

// A plugin owns the commands "plugin:<name>|<command>". Called on the main thread.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Runs at start, in the order plugins were added, before any window exists.
  virtual Result<void> init(const AppHandle&) { return {}; }
  // Script placed in the app's page before its own scripts.
  virtual std::string init_script() const { return {}; }
  // Takes a granted request; false when the plugin has no such command.
  virtual bool handle(const AppHandle&, std::string_view /*command*/, InvokeRequest&) { return false; }
  virtual void on_run_event(const AppHandle&, const RunEvent&) {}
  // Main thread: a window was created and is about to be shown.
  virtual void on_window_created(const AppHandle&, std::string_view /*label*/) {}
  virtual void on_window_event(const AppHandle&, const WindowEvent&) {}
};

// The running application as the program sees it. Cheap to copy; usable from any thread
// unless a member says otherwise.
class AppHandle {
 public:
  explicit AppHandle(AppCore* core) : core_(core) {}

  Runtime& runtime() const;
  const AppConfig& config() const;
  StateRegistry& states() const;
  template <class T>
  T& state() const {
    return states().get<T>();
  }

  // Sends an event to every listener of the page.
  void emit(std::string_view event, Json payload) const;
  // Whether the page listens to `event` now.
  bool has_listener(std::string_view event) const;
  // Main thread: focuses the window with that label; false when there is none.
  bool focus_window(std::string_view label) const;
  // Ends the event loop; the exit run event follows and the process ends with `code`.
  void exit(int code = 0) const;
  // Ends the event loop like exit(), then starts the program again with the same arguments.
  void restart() const;
  bool restart_requested() const;

  // Main thread: makes `bar` the application menu (replacing any before) with `listener` for its items.
  Result<void> set_menu(std::vector<MenuItem> bar, AboutInfo about, MenuEventHandler listener) const;
  // Main thread: activates the custom item with that id, or the standard item of that name ("quit", "copy",
  // "select-all"...), as a click would; false when there is none.
  bool activate_menu_item(std::string_view id) const;

  // The main window's grant (for plugins that check URL scopes).
  const class Grant& grant() const;

  // The platform folders of the application (data, logs, configuration, resources).
  Result<std::filesystem::path> app_data_dir() const;
  Result<std::filesystem::path> app_log_dir() const;
  Result<std::filesystem::path> app_config_dir() const;
  Result<std::filesystem::path> resolve_resource(const std::filesystem::path& relative) const;

  AppCore& core() const { return *core_; }

 private:
  AppCore* core_;
};

class Builder {
 public:
  explicit Builder(std::shared_ptr<Runtime> runtime);
  ~Builder();
  Builder(Builder&&) noexcept;

  Builder& plugin(std::unique_ptr<Plugin> plugin);
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    states().manage<T>(std::move(value));
    return *this;
  }
  // Requests of the page for `scheme` reach `handler`, called off the main thread. With `media_loopback`
  // the same handler also answers on a loopback HTTP listener (for media players that cannot load custom
  // schemes); the page maps addresses with mediaUrl().
  Builder& register_uri_scheme(std::string scheme, UriSchemeHandler handler, bool media_loopback = false);
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventHandler handler);
  // Without one, a quit ends the application at once.
  Builder& on_quit_request(QuitRequestHandler handler);

  // Builds the windowed application (GTK and WebKit).
  Result<std::unique_ptr<class App>> build(AppConfig config);
  // Builds an application without a display; events and windows are recorded for tests.
  std::unique_ptr<class HeadlessApp> build_headless(AppConfig config);

 private:
  StateRegistry& states();
  std::unique_ptr<AppCore> core_;
};

class App {
 public:
  virtual ~App() = default;
  virtual AppHandle handle() = 0;
  // Runs the event loop; returns the exit status after the exit run event.
  virtual int run(RunEventHandler on_run_event) = 0;
};

// Remembers the process arguments for the shell (automation mode and hand-over to a first instance).
void set_process_args(int argc, char** argv);
const std::vector<std::string>& process_args();

}  // namespace marglets::shell
