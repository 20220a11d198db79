/*
 * Runs an AppCore against a recording backend instead of a window. A request goes through start
 * into the core's routing, its Responder fills a Pending, and wait pumps the main queue until that
 * is done. Answers may come from runtime tasks, so Pending has its own mutex.
 */
#include "shell/headless.h"

#include "shell/app_core.h"

namespace marglets::shell {

class HeadlessApp::Recorder final : public Backend {
 public:
  std::mutex mutex;  // guards events and exited
  std::vector<std::pair<std::string, Json>> events;
  bool exited = false;

  void deliver_event(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(event), payload);
  }
  bool focus_window(std::string_view label) override { return label == "main"; }
  Result<void> set_menu(const std::vector<MenuItem>& bar, const AboutInfo&) override {
    std::lock_guard lock(mutex);
    menu = bar;
    return {};
  }
  // True means the item exists, even when no listener is set to hear of it.
  bool activate_menu_item(std::string_view id) override {
    if (!find(menu, id)) return false;
    if (core->menu_listener) core->menu_listener(core->handle(), id);
    return true;
  }
  // Depth first through submenus. Only custom items match by id: a submenu is searched but its own
  // id is not compared.
  static bool find(const std::vector<MenuItem>& items, std::string_view id) {
    for (const auto& item : items) {
      if (item.kind == MenuItem::Kind::Custom && item.id == id) return true;
      if (item.kind == MenuItem::Kind::Submenu && find(item.children, id)) return true;
    }
    return false;
  }
  AppCore* core = nullptr;
  std::vector<MenuItem> menu;
  void exit(int) override {
    std::lock_guard lock(mutex);
    exited = true;
  }
};

HeadlessApp::HeadlessApp(std::unique_ptr<AppCore> core)
    : core_(std::move(core)), recorder_(std::make_unique<Recorder>()) {
  // The two point at each other with raw pointers, which the destructor has to undo in order.
  core_->backend = recorder_.get();
  recorder_->core = core_.get();
}

// The runtime shuts down while the recorder still exists. The backend pointer is cleared next
// because recorder_, declared after core_, is destroyed first and would leave the core pointing at
// nothing valid.
HeadlessApp::~HeadlessApp() {
  core_->runtime->shutdown();
  core_->backend = nullptr;
}

AppHandle HeadlessApp::handle() {
  return core_->handle();
}

// Plugins are initialised before the setup hook; a failure of either gives 1 and skips the rest.
int HeadlessApp::run(RunEventHandler on_run_event) {
  if (auto r = core_->init_plugins(); !r) return 1;
  if (core_->setup) {
    if (auto r = core_->setup(handle()); !r) return 1;
  }
  (void)on_run_event;
  return 0;
}

std::shared_ptr<HeadlessApp::Pending> HeadlessApp::start(std::string command, std::variant<Json, Bytes> payload,
                                                         std::optional<Bytes> body) {
  // Shared between the caller and the sink, so an answer that comes after wait gave up still
  // writes to a live object.
  auto pending = std::make_shared<Pending>();
  InvokeRequest req;
  req.command = command;
  req.payload = std::move(payload);
  req.body = std::move(body);
  req.responder = std::make_shared<Responder>(
      [pending](bool ok, Json value) {
        std::lock_guard lock(pending->mutex);
        pending->done = true;
        pending->ok = ok;
        // As a bridge without a byte channel gives them: bytes as arrays of numbers.
        pending->value = binary_as_arrays(std::move(value));
        pending->cv.notify_all();
      },
      command);
  core_->route(std::move(req));
  return pending;
}

std::pair<bool, Json> HeadlessApp::wait(const std::shared_ptr<Pending>& pending, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Pumped without the lock: a task run here may answer, and the sink takes the same mutex.
    pump();
    std::unique_lock lock(pending->mutex);
    // Tested before the deadline, so even a timeout of 0 gets one pump and can succeed.
    if (pending->done) return {pending->ok, pending->value};
    if (std::chrono::steady_clock::now() >= deadline) return {false, Json("test: no answer in time")};
    // Posting to the main queue does not signal this condition variable, so the wait is cut to 5
    // ms before the next pump.
    pending->cv.wait_for(lock, std::chrono::milliseconds(5));
  }
}

std::pair<bool, Json> HeadlessApp::invoke(std::string command, Json args, std::chrono::milliseconds timeout) {
  return wait(start(std::move(command), std::move(args)), timeout);
}

std::pair<bool, Json> HeadlessApp::invoke_bytes(std::string command, Bytes bytes, std::chrono::milliseconds timeout) {
  return wait(start(std::move(command), std::move(bytes)), timeout);
}

void HeadlessApp::listen(std::string event) {
  // Same path as the page: through the event module, so the grant applies.
  invoke("plugin:event|listen", Json{{"event", std::move(event)}});
}

std::vector<std::pair<std::string, Json>> HeadlessApp::events() {
  // Runs queued deliveries first so they are in the copy, and before locking because deliver_event
  // takes the same mutex.
  pump();
  std::lock_guard lock(recorder_->mutex);
  return recorder_->events;
}

std::size_t HeadlessApp::pump() {
  return core_->runtime->drain_main_queue();
}

std::vector<MenuItem> HeadlessApp::menu() {
  std::lock_guard lock(recorder_->mutex);
  return recorder_->menu;
}

void HeadlessApp::close_window(std::string label) {
  core_->dispatch_window_event(WindowEvent{std::move(label), WindowEventKind::Destroyed});
}

}  // namespace marglets::shell
