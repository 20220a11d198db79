/*
 * Implements the toolkit-independent half of the shell: the builder fills one AppCore, handles
 * forward to it, and the core routes page requests, events and window notifications. A request
 * entering route() is split into module and command, checked against the grant, then answered by
 * the built-in event module or the plugin of that name; a name of another shape goes to the
 * program's invoke handler. Events travel the other way: emit() queues a task on the main thread,
 * which looks up the listeners only when it runs. Building moves the core out, so a Builder is
 * spent afterwards.
 */
#include "shell/app.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "base/http_status.h"
#include "base/text.h"
#include "platform/paths.h"
#include "platform/problems.h"
#include "shell/app_core.h"
#include "shell/headless.h"
#include "shell/log.h"

namespace marglets::shell {

namespace {
// A function-local static is built on first use, so callers do not depend on the initialisation
// order of globals.
std::vector<std::string>& args_storage() {
  static std::vector<std::string> args;
  return args;
}
}  // namespace

// Copies the strings, program name included, and replaces any earlier set. Call it before the
// windowed application is constructed, since its constructor searches these arguments for the
// automation flag.
void set_process_args(int argc, char** argv) {
  args_storage().assign(argv, argv + argc);
}
const std::vector<std::string>& process_args() {
  return args_storage();
}

std::optional<std::string> UriRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (text::iequals(k, name)) return v;
  }
  return std::nullopt;
}

std::string csp_header(const AppConfig& config, std::string_view extra_media_src) {
  std::string out;
  for (const auto& [directive, sources] : config.csp) {
    if (!out.empty()) out += "; ";
    out += directive;
    out += ' ';
    out += sources;
    // The extra source joins an existing media-src directive; a policy without that directive is
    // returned unchanged. With default-src 'self' and media-src blob: plus the extra source X, the
    // result is "default-src 'self'; media-src blob: X".
    if (directive == "media-src" && !extra_media_src.empty()) {
      out += ' ';
      out += extra_media_src;
    }
  }
  return out;
}

// ---- AppHandle ----

Runtime& AppHandle::runtime() const {
  return *core_->runtime;
}
const AppConfig& AppHandle::config() const {
  return core_->config;
}
StateRegistry& AppHandle::states() const {
  return core_->states;
}
void AppHandle::emit(std::string_view event, Json payload) const {
  // The name is copied into a string because the queued task outlives the caller's view.
  core_->emit(std::string(event), std::move(payload));
}
bool AppHandle::has_listener(std::string_view event) const {
  return core_->has_listener(event);
}
bool AppHandle::focus_window(std::string_view label) const {
  // No backend is attached before the application object exists, and the windowed one detaches
  // itself on destruction; both cases report false.
  return core_->backend != nullptr && core_->backend->focus_window(label);
}
void AppHandle::exit(int code) const {
  if (core_->backend != nullptr) core_->backend->exit(code);
}
void AppHandle::restart() const {
  // The flag is set before the loop is told to end, so whoever reads restart_requested() after the
  // loop finds it set.
  core_->restart_requested = true;
  exit();
}
Result<void> AppHandle::set_menu(std::vector<MenuItem> bar, AboutInfo about, MenuEventHandler listener) const {
  if (core_->backend == nullptr) return fail("no window system");
  MARGLETS_TRY(core_->backend->set_menu(bar, about));
  // Replaced only once the backend has accepted the bar, so a failed call leaves the former
  // listener in place.
  core_->menu_listener = std::move(listener);
  return {};
}
bool AppHandle::activate_menu_item(std::string_view id) const {
  return core_->backend != nullptr && core_->backend->activate_menu_item(id);
}
bool AppHandle::restart_requested() const {
  return core_->restart_requested;
}
const Grant& AppHandle::grant() const {
  // The function returns a reference, so the stand-by grant without rows must outlive the call; it
  // serves until building has filled the real one.
  static const Grant empty({});
  return core_->grant ? *core_->grant : empty;
}
Result<std::filesystem::path> AppHandle::app_data_dir() const {
  return platform::app_data_dir();
}
Result<std::filesystem::path> AppHandle::app_log_dir() const {
  return platform::app_log_dir();
}
Result<std::filesystem::path> AppHandle::app_config_dir() const {
  return platform::app_config_dir();
}
Result<std::filesystem::path> AppHandle::resolve_resource(const std::filesystem::path& relative) const {
  auto dir = MARGLETS_TRY(platform::resource_dir());
  // Pass a relative path: given an absolute one, the path operator drops the folder and yields the
  // argument alone.
  return dir / relative;
}

// ---- AppCore ----

void AppCore::route(InvokeRequest req) {
  const std::string command = req.command;  // the request may be moved into a task below
  try {
    if (route_to_handler(req)) return;
    // Reached when nothing took the request. A handler that returns false must therefore leave the
    // request, and above all its responder, in place.
    req.responder->reject(fmt::format("Command {} not found", command));
  } catch (...) {
    // One boundary for every handler: a plugin or the invoke handler that throws answers with an error.
    const std::string text = thrown_failure(command);
    // A handler may have moved the request away before throwing. The responder is then null here,
    // and whoever took the request has to answer it.
    if (req.responder) req.responder->reject(text);
  }
}

bool AppCore::route_to_handler(InvokeRequest& req) {
  const AppHandle app = handle();
  // Both are views into req.command, so they hold only while the request stays where it is.
  // "plugin:event|listen" gives the module "event" and the command "listen".
  std::string_view module, command;
  if (!split_plugin_command(req.command, module, command)) return invoke && invoke(app, req);
  if (!grant || !grant->allows(module, command)) {
    req.responder->reject(fmt::format("Command {} not allowed by ACL", req.command));
    // A refusal counts as taken; returning false would make route() reject the same request again.
    return true;
  }
  // Checked before the plugins, so a plugin named "event" would not be reached. The grant applies
  // to this module too.
  if (module == "event") {
    handle_event_command(command, req);
    return true;
  }
  for (auto& plugin : plugins) {
    // The first plugin of that name decides: its false ends the search.
    if (plugin->name() == module) return plugin->handle(app, command, req);
  }
  return false;
}

UriResponse AppCore::answer_uri_request(std::size_t scheme_index, const UriRequest& request) {
  try {
    // The index is not checked, so it must be a valid position in schemes.
    return schemes[scheme_index].second(handle(), request);
  } catch (...) {
    (void)thrown_failure(schemes[scheme_index].first + " request");
    UriResponse res;
    res.status = 500;
    res.headers = {{"Content-Type", "text/plain"}};
    res.body = std::string(http_reason_phrase(500).value_or(""));
    return res;
  }
}

void AppCore::handle_event_command(std::string_view command, InvokeRequest& req) {
  if (command == "listen") {
    auto event = args::required<std::string>(req, "event");
    if (!event) return req.responder->reject(event.error());
    std::lock_guard lock(listeners_mutex_);
    // Numbers start at 1 and go on counting across page loads, as clear_listeners() leaves the
    // counter alone. An id kept from an earlier page thus cannot remove a newer listener.
    const auto id = next_listener_++;
    listeners_.emplace(id, std::move(*event));
    return req.responder->resolve(id);
  }
  if (command == "unlisten") {
    auto id = args::required<std::uint64_t>(req, "id");
    if (!id) return req.responder->reject(id.error());
    std::lock_guard lock(listeners_mutex_);
    // Removing an unknown id does nothing and still resolves.
    listeners_.erase(*id);
    return req.responder->resolve(nullptr);
  }
  if (command == "emit" || command == "emit_to") {
    auto event = args::required<std::string>(req, "event");
    if (!event) return req.responder->reject(event.error());
    auto payload = args::optional<Json>(req, "payload");
    if (!payload) return req.responder->reject(payload.error());
    // A missing payload reaches the listeners as JSON null. Both commands take this path, and no
    // target is read for emit_to.
    emit(std::move(*event), payload->value_or(nullptr));
    return req.responder->resolve(nullptr);
  }
  req.responder->reject(fmt::format("Command {} not found", req.command));
}

Result<void> AppCore::init_plugins() {
  const AppHandle app = handle();
  for (auto& plugin : plugins) {
    auto r = plugin->init(app);
    // The first failure stops the start-up: later plugins are not initialised, and earlier ones
    // are not undone.
    if (!r) return fail(fmt::format("plugin {} failed to start: {}", plugin->name(), r.error()));
  }
  return {};
}

std::string AppCore::init_scripts() const {
  std::string out;
  for (const auto& plugin : plugins) {
    auto script = plugin->init_script();
    if (script.empty()) continue;
    out += script;
    // The line break keeps a script that ends in a line comment from swallowing the next one.
    out += "\n";
  }
  return out;
}

void AppCore::run_event(const RunEvent& event) {
  const AppHandle app = handle();
  for (auto& plugin : plugins) plugin->on_run_event(app, event);
}

void AppCore::window_created(std::string_view label) {
  const AppHandle app = handle();
  for (auto& plugin : plugins) plugin->on_window_created(app, label);
}

void AppCore::dispatch_window_event(const WindowEvent& event) {
  const AppHandle app = handle();
  for (auto& plugin : plugins) plugin->on_window_event(app, event);
  if (window_event) window_event(app, event);
}

void AppCore::emit(std::string event, Json payload) {
  // The listener check belongs inside the task: an unlisten or a reload that comes between
  // queueing and running drops the event.
  runtime->post_to_main([this, event = std::move(event), payload = std::move(payload)] {
    if (backend != nullptr && has_listener(event)) backend->deliver_event(event, payload);
  });
}

void AppCore::clear_listeners() {
  std::lock_guard lock(listeners_mutex_);
  listeners_.clear();
}

bool AppCore::has_listener(std::string_view event) const {
  std::lock_guard lock(listeners_mutex_);
  return std::ranges::any_of(listeners_, [&](const auto& kv) { return kv.second == event; });
}

// ---- Builder ----

Builder::Builder(std::shared_ptr<Runtime> runtime) : core_(std::make_unique<AppCore>(std::move(runtime))) {
  // What the OS services cannot tell a caller goes to the log.
  platform::set_problem_sink([](std::string_view text) { log::warn("marglets::platform", "{}", text); });
}
// The destructor and move constructor are defined here, where AppCore is complete; the header only
// declares it, and unique_ptr needs the full type to delete it.
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

StateRegistry& Builder::states() {
  return core_->states;
}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  core_->plugins.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::register_uri_scheme(std::string scheme, UriSchemeHandler handler, bool media_loopback) {
  // The name is copied before the next line moves it. A later scheme registered with the loopback
  // option replaces this one.
  if (media_loopback) core_->media_scheme = scheme;
  core_->schemes.emplace_back(std::move(scheme), std::move(handler));
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  core_->invoke = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  core_->setup = std::move(hook);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHandler handler) {
  core_->window_event = std::move(handler);
  return *this;
}
Builder& Builder::on_quit_request(QuitRequestHandler handler) {
  core_->quit_request = std::move(handler);
  return *this;
}

std::unique_ptr<HeadlessApp> Builder::build_headless(AppConfig config) {
  // The grant is copied out first, because the next line leaves config moved from.
  core_->grant.emplace(config.grant);
  core_->config = std::move(config);
  return std::make_unique<HeadlessApp>(std::move(core_));
}

}  // namespace marglets::shell
