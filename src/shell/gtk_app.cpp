// The windowed application over GTK 3 and WebKitGTK 4.1.
#include <brotli/decode.h>
#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>

#include "base/base64.h"
#include "base/text.h"
#include "platform/glib_ptr.h"
#include "shell/app_core.h"
#include "shell/byte_stash.h"
#include "shell/ipc_script.h"
#include "shell/log.h"
#include "shell/media_server.h"
#include "shell/page_cookies.h"
#include "shell/plugins/opener/opener.h"

namespace marglets::shell {
namespace {

constexpr const char* kAppScheme = "marglets";
// Written without a trailing slash, since it is also sent as the allowed origin in CORS answers.
// Code that builds or tests an address adds the slash itself.
constexpr std::string_view kAppOrigin = "marglets://localhost";
// Where the page places a request's bytes (POST) and fetches an answer's bytes (GET .../<token>).
constexpr std::string_view kBytesPath = "/.bytes/";

using platform::GCharPtr;
template <class T>
using GPtr = platform::GObjectPtr<T>;

// "1.27.1" as its three numbers; a missing or unreadable part counts as 0.
std::array<guint64, 3> version_numbers(std::string_view version) {
  std::array<guint64, 3> out{};
  for (auto& part : out) {
    const auto dot = version.find('.');
    const auto text = version.substr(0, dot);
    // Parsing stops at the first character that is not a digit, so "2-rc1" reads as 2; with no
    // leading digit the part keeps its 0.
    std::from_chars(text.data(), text.data() + text.size(), part);
    // After the last dot the remainder is empty, so "1.2" gives 1, 2, 0. A fourth part is ignored.
    version = dot == std::string_view::npos ? std::string_view() : version.substr(dot + 1);
  }
  return out;
}

// Tells whether an address belongs to the app's own origin. The slash after the host is required:
// without that test a longer host that begins with the same letters, such as "localhostx", would
// match. Null and the bare origin count as foreign.
bool is_app_page(const char* uri) {
  if (uri == nullptr) return false;
  std::string_view u(uri);
  return u.starts_with(kAppOrigin) && u.size() > kAppOrigin.size() && u[kAppOrigin.size()] == '/';
}

std::string decompress(const Asset& asset) {
  // The one-shot decoder needs the whole output buffer up front, so asset.size must be at least
  // the real length; too small a value makes decoding fail and the result is empty. The final
  // resize trims a buffer that was larger than needed.
  std::string out(asset.size, '\0');
  std::size_t decoded = out.size();
  if (BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded,
                              reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS) {
    return {};
  }
  out.resize(decoded);
  return out;
}

// Answers a scheme request from memory. The body is copied into the GBytes and the stream holds
// its own reference to it, so both the string and the local reference may go before WebKit reads.
// The callers here run it on the main thread.
void finish(WebKitURISchemeRequest* request, int status, const Headers& headers, std::string body) {
  auto* bytes = g_bytes_new(body.data(), body.size());
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    // The type is set on the response object as well as in the header list; names are compared
    // without regard to case because handlers supply them.
    if (text::iequals(name, "Content-Type")) {
      webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
    }
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Hands the bytes to the response without a copy.
void finish_bytes(WebKitURISchemeRequest* request, Bytes body) {
  // The vector moves to the heap because WebKit reads the stream after this function has returned.
  // The free function deletes it once the last reference to the GBytes is gone.
  auto* owned = new Bytes(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<Bytes*>(data); }, owned);
  const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), "application/octet-stream");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The whole of a request body; nullopt when reading it failed.
std::optional<Bytes> read_all(GInputStream* stream) {
  Bytes out;
  // The buffer grows by 1 MiB a round and is cut back to what arrived. A body of 2.5 MiB takes
  // three reads, the last one short.
  constexpr std::size_t kStep = std::size_t{1} << 20;
  while (true) {
    const std::size_t at = out.size();
    out.resize(at + kStep);
    gsize got = 0;
    GError* error = nullptr;
    const gboolean ok = g_input_stream_read_all(stream, out.data() + at, kStep, &got, nullptr, &error);
    out.resize(at + got);
    if (!ok) {
      g_clear_error(&error);
      return std::nullopt;
    }
    // A successful read falls short only at the end of the stream. A body of exactly 1 MiB
    // therefore needs a second read, which gets 0 bytes.
    if (got < kStep) return out;
  }
}

class GtkApp;

// User data of a registered scheme callback: which application, and which position in the core's
// schemes. WebKit keeps the raw address, so bindings_ holds these by unique_ptr and growing the
// vector does not move them.
struct SchemeBinding {
  GtkApp* app;
  std::size_t index;
};

// Owns the core and serves as its backend. run() builds everything on the main thread and then
// blocks in the GTK loop; work from other threads comes back through post_to_main. The window owns
// the web view, box and menus, which are kept here as raw pointers, and its destroy signal nulls
// those pointers and ends the loop. Methods that touch them must therefore test for null, because
// queued tasks and plugin callbacks can still arrive after the window is gone.
class GtkApp final : public App, public Backend {
 public:
  explicit GtkApp(std::unique_ptr<AppCore> core) : core_(std::move(core)) {
    core_->backend = this;
    const auto& args = process_args();
    // Read once here, so the process arguments must have been stored before construction.
    automation_ = std::ranges::find(args, std::string("--automation")) != args.end();
  }
  // The core is declared first and so destroyed last, after the other members. Clearing the
  // pointer keeps plugins that are torn down with it from calling into a half-destroyed backend.
  ~GtkApp() override { core_->backend = nullptr; }

  AppHandle handle() override { return core_->handle(); }

  // Starts everything, runs the loop and returns the exit code. Without a display, or when a
  // plugin fails to start, it returns 1 before any window exists, and no exit event is sent. The
  // order matters: plugins start before the view gathers their scripts, and the media listener
  // starts before the view and the page policy use its address.
  int run(RunEventHandler on_run_event) override {
    // The launcher entry and the icon carry the identifier as their name: the window reports it as its
    // Wayland app id and as both halves of its X11 class, so the dock groups the window with its entry.
    const char* id = core_->config.identifier.c_str();
    g_set_prgname(id);
    g_set_application_name(core_->config.product_name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
      std::fprintf(stderr, "Failed to open a display\n");
      return 1;
    }
    gdk_set_program_class(id);  // after the start-up, which sets it from the name
    gtk_window_set_default_icon_name(id);
    // Each task is moved to the heap, runs once as a source of the main loop and is freed by the
    // destroy notification. Default priority is asked for because ordinary idle callbacks rank
    // below redraws and could be held back by them. It is installed before the plugins start,
    // which may already post work.
    core_->runtime->set_main_executor([](Runtime::Task task) {
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer data) -> gboolean {
            (*static_cast<Runtime::Task*>(data))();
            return G_SOURCE_REMOVE;
          },
          new Runtime::Task(std::move(task)), [](gpointer data) { delete static_cast<Runtime::Task*>(data); });
    });
    if (auto r = core_->init_plugins(); !r) {
      std::fprintf(stderr, "%s\n", r.error().c_str());
      return 1;
    }
    // A session ending or Ctrl+C in a terminal ends the app the orderly way (exit event included).
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
      // GLib runs this callback from the main loop and not inside the signal handler, so it may
      // touch GTK objects. The source stays installed, because request_quit() gives a second
      // signal its own meaning.
      g_unix_signal_add(
          signal_number,
          [](gpointer self) -> gboolean {
            static_cast<GtkApp*>(self)->request_quit(/*may_ask=*/false);
            return G_SOURCE_CONTINUE;
          },
          this);
    }
    // Must precede create_window(): the listener's address and token are written into the start
    // script there, and the address goes into the policy sent with the page.
    start_media_server();
    create_context();
    create_window();
    // Queued so that it runs inside gtk_main(); an exit asked for during setup then finds a
    // running loop to end.
    g_idle_add(
        [](gpointer self) -> gboolean {
          static_cast<GtkApp*>(self)->ready();
          return G_SOURCE_REMOVE;
        },
        this);
    gtk_main();
    const RunEvent exit_event{RunEventKind::Exit};
    // The program hears of the exit first, then the plugins. The window is already destroyed at
    // this point, so events emitted from here on reach no page.
    if (on_run_event) on_run_event(handle(), exit_event);
    core_->run_event(exit_event);
    return exit_code_;
  }

  // ---- Backend ----
  void deliver_event(std::string_view event, const Json& payload) override {
    // Tasks queued by emit() may run after the window was destroyed.
    if (view_ == nullptr) return;
    std::string script = "window.__MARGLETS_IPC__&&window.__MARGLETS_IPC__.deliver(";
    // JSON text doubles as script source, so the name arrives as a quoted string and no separate
    // escaping is needed: event "tick" with payload {"n":1} ends in deliver("tick",{"n":1}).
    // Invalid UTF-8 is replaced, where the default setting would throw. The leading test makes the
    // script a no-op in a document without the bridge.
    script += Json(event).dump(-1, ' ', false, Json::error_handler_t::replace);
    script += ",";
    script += payload.dump(-1, ' ', false, Json::error_handler_t::replace);
    script += ")";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  void* native_window(std::string_view label) override {
    return label == core_->config.window.label ? window_ : nullptr;
  }
  void* native_view(std::string_view label) override { return label == core_->config.window.label ? view_ : nullptr; }

  Result<void> set_menu(const std::vector<MenuItem>& bar, const AboutInfo& about) override {
    if (window_ == nullptr) return fail("the main window does not exist");
    about_ = about;
    // Destroying the old bar destroys its items and frees their actions. The id map holds raw
    // pointers to those items, so it has to be emptied together with the bar.
    if (menu_bar_ != nullptr) gtk_widget_destroy(menu_bar_);
    menu_items_.clear();
    menu_bar_ = gtk_menu_bar_new();
    for (const auto& top : bar) {
      // Only submenus can stand in the bar itself; other kinds at the top level are skipped.
      if (top.kind != MenuItem::Kind::Submenu) continue;
      GtkWidget* item = gtk_menu_item_new_with_label(top.text.c_str());
      GtkWidget* menu = gtk_menu_new();
      gtk_menu_set_accel_group(GTK_MENU(menu), accel_group_);
      fill_menu(menu, top.children);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_bar_), item);
    }
    gtk_box_pack_start(GTK_BOX(box_), menu_bar_, FALSE, FALSE, 0);
    gtk_widget_show_all(menu_bar_);
    return {};
  }

  bool activate_menu_item(std::string_view id) override {
    auto it = menu_items_.find(std::string(id));
    if (it == menu_items_.end()) return false;
    // Emits the same signal as a click, so the action has run by the time this returns true.
    gtk_menu_item_activate(GTK_MENU_ITEM(it->second));
    return true;
  }

  bool focus_window(std::string_view label) override {
    if (window_ == nullptr || label != core_->config.window.label) return false;
    gtk_window_present(GTK_WINDOW(window_));
    return true;
  }

  void exit(int code = 0) override {
    // Posted because any thread may call this. Destroying the window ends the loop through its
    // destroy handler; if the window is already gone, the loop is ended directly, and only while
    // one is running. When several calls arrive before the loop ends, the last code wins.
    core_->runtime->post_to_main([this, code] {
      exit_code_ = code;
      if (window_ != nullptr) {
        gtk_widget_destroy(window_);
      } else if (gtk_main_level() > 0) {
        gtk_main_quit();
      }
    });
  }

 private:
  void start_media_server() {
    // Without a scheme marked for loopback there is nothing to serve. A listener that fails to
    // start is logged and the application goes on: the origin stays empty and the page script
    // receives null.
    if (core_->media_scheme.empty()) return;
    for (std::size_t i = 0; i < core_->schemes.size(); ++i) {
      if (core_->schemes[i].first != core_->media_scheme) continue;
      if (auto r = media_.start(*core_, i, std::string(kAppOrigin)); !r) {
        log::warn("marglets_lib::shell", "{}", r.error());
        return;
      }
      // The page's policy admits exactly this listener for media.
      media_origin_ = media_.origin();
      media_json_ = Json{{"origin", media_origin_}, {"token", media_.token()}}.dump();
    }
  }

  void create_context() {
    // Either folder may stay null when it cannot be determined; WebKit then chooses its own
    // location.
    GCharPtr data_dir, cache_dir;
    if (auto dir = platform_data_dir()) data_dir.reset(g_strdup(dir->c_str()));
    if (const char* cache = g_get_user_cache_dir()) {
      cache_dir.reset(g_build_filename(cache, core_->config.identifier.c_str(), nullptr));
    }
    GPtr<WebKitWebsiteDataManager> data_manager(
        WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                 data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr)));
    context_.reset(webkit_web_context_new_with_website_data_manager(data_manager.get()));
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());

    // Each address of the app's scheme comes to serve_asset(), which tells embedded files from
    // byte transfers by the path.
    webkit_web_context_register_uri_scheme(
        context_.get(), kAppScheme,
        [](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkApp*>(self)->serve_asset(request); }, this,
        nullptr);
    // Secure keeps requests to the scheme from counting as mixed content; CORS-enabled lets page
    // scripts fetch from it across origins, subject to the headers of the answer.
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);

    for (std::size_t i = 0; i < core_->schemes.size(); ++i) {
      const std::string& scheme = core_->schemes[i].first;
      // Gives the callback its position in schemes, the same index that answer_uri_request()
      // expects.
      bindings_.push_back(std::make_unique<SchemeBinding>(SchemeBinding{this, i}));
      webkit_web_context_register_uri_scheme(
          context_.get(), scheme.c_str(),
          [](WebKitURISchemeRequest* request, gpointer data) {
            auto* binding = static_cast<SchemeBinding*>(data);
            binding->app->serve_scheme(binding->index, request);
          },
          bindings_.back().get(), nullptr);
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }

    // Remote control is possible only when the program was started with the flag. The view must be
    // marked for automation as well, which create_view() does from the same field.
    if (automation_) {
      webkit_web_context_set_automation_allowed(context_.get(), TRUE);
      g_signal_connect(context_.get(), "automation-started",
                       G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                         static_cast<GtkApp*>(self)->automation_started(session);
                       }),
                       this);
    }
  }

  std::optional<std::filesystem::path> platform_data_dir() {
    auto dir = handle().app_data_dir();
    if (!dir) return std::nullopt;
    // A subfolder keeps the web engine's files apart from the program's own data.
    return *dir / "webview";
  }

  void automation_started(WebKitAutomationSession* session) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    // WebDriver browser names are lower case by custom.
    webkit_application_info_set_name(info, text::ascii_lower(core_->config.product_name).c_str());
    const auto [major, minor, micro] = version_numbers(core_->config.version);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The session is handed the existing main view; a test thus drives the real window and not a
    // fresh one without the bridge.
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                       return static_cast<GtkApp*>(self)->view_;
                     }),
                     this);
  }

  // The main window: the web view with the bridge, its signals, then the toplevel that holds it.
  void create_window() {
    // The view comes first because the toplevel packs it into its box. The signals are connected
    // before the load starts, so the first navigation already passes through decide_policy().
    create_view();
    connect_view_signals();
    create_toplevel();
    connect_toplevel_signals();
    const WindowConfig& wc = core_->config.window;
    const std::string page = std::string(kAppOrigin) + "/" + wc.page;
    webkit_web_view_load_uri(view_, page.c_str());
    // Comes before the window is shown, so plugins can still adjust the native objects.
    core_->window_created(wc.label);
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
  }

  // The web view, with the bridge's message handler and the scripts of the app's own page.
  void create_view() {
    content_ = webkit_user_content_manager_new();
    // The part after the two colons is the handler's name and must equal the one registered below.
    // Connecting before registering leaves no moment in which a message could arrive unheard. The
    // callback returns TRUE because the reply is given later, by the responder.
    g_signal_connect(content_, "script-message-with-reply-received::marglets",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) -> gboolean {
                       static_cast<GtkApp*>(self)->on_message(value, reply);
                       return TRUE;
                     }),
                     this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, "marglets", nullptr);

    // document.cookie for the app's page, kept in the web view's data folder (WebKit offers none to
    // pages of a custom scheme).
    if (auto dir = platform_data_dir()) cookies_.load(*dir / "cookies.json", g_get_real_time() / G_USEC_PER_SEC);
    // Cookie messages have a handler of their own, of the kind without a reply. As above, the
    // signal is connected before the handler is registered.
    const std::string cookie_signal = std::string("script-message-received::") + PageCookies::kMessageHandler;
    g_signal_connect(content_, cookie_signal.c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
                       static_cast<GtkApp*>(self)->on_cookie_message(webkit_javascript_result_get_js_value(result));
                     }),
                     this);
    webkit_user_content_manager_register_script_message_handler(content_, PageCookies::kMessageHandler);

    // Only the app's own page, and only its top frame, gets the bridge and the plugins' scripts.
    const std::string allowed_uris = std::string(kAppOrigin) + "/*";
    const char* allow_list[] = {allowed_uris.c_str(), nullptr};
    // The bridge comes first so that plugin scripts can use it. The cookies must have been loaded
    // by now, as their script is generated here, once for the life of the view.
    std::string script = ipc_init_script(media_json_) + core_->init_scripts() + cookies_.init_script();
    // Injected at document start, ahead of the page's own scripts. WebKit repeats this on each
    // matching load, so a reload gets the bridge again.
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content_, user_script);
    webkit_user_script_unref(user_script);

    // The page plays the user's own takes when asked, often after a round trip to the native side for the
    // address, by which time the click may no longer count as a gesture; the default policy would then
    // refuse audible playback. Only the app's own page loads in this view.
    WebKitWebsitePolicies* policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    // Context, content manager, automation flag and policies can be given only at construction.
    // The new view has a floating reference, which the box in create_toplevel() takes over.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                         content_, "is-controlled-by-automation", automation_ ? TRUE : FALSE,
                                         "website-policies", policies, nullptr));
    g_object_unref(policies);  // the view holds it
    g_object_unref(content_);  // the view holds it
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    // Makes capture available to scripts; each use must still pass the permission-request handler.
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
#ifndef NDEBUG
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
    // Lets automated runs record on machines without a microphone.
    if (automation_) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  }

  // What the view may do: navigation, permissions, reloads and closing.
  void connect_view_signals() {
    g_signal_connect(view_, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) -> gboolean { return decide_policy(decision, type); }),
                     nullptr);
    // A script's window.open asks here; no second view is ever made.
    g_signal_connect(view_, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer) -> GtkWidget* {
                       hand_over_clicked_link(action);
                       return nullptr;
                     }),
                     nullptr);
    g_signal_connect(view_, "permission-request",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitPermissionRequest* request, gpointer) -> gboolean {
                       // The microphone (and the list of devices) is for the app's own page; nothing else
                       // is granted: no camera, no screen, no other page.
                       const bool own = is_app_page(webkit_web_view_get_uri(view));
                       // Request kinds not named below keep this value and are denied.
                       bool allow = false;
                       if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
                         auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
                         // The request is judged as a whole: one for microphone and camera
                         // together is refused, not reduced to the microphone.
                         allow = own && webkit_user_media_permission_is_for_audio_device(media) &&
                                 !webkit_user_media_permission_is_for_video_device(media) &&
                                 !webkit_user_media_permission_is_for_display_device(media);
                       } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
                         allow = own;
                       }
                       if (allow) {
                         webkit_permission_request_allow(request);
                       } else {
                         webkit_permission_request_deny(request);
                       }
                       return TRUE;
                     }),
                     nullptr);
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                       // A new document has none of the old one's listeners.
                       if (event == WEBKIT_LOAD_STARTED) {
                         // The stash goes with the listeners, since only the old document knew the
                         // tokens of the lots still waiting.
                         static_cast<GtkApp*>(self)->core_->clear_listeners();
                         static_cast<GtkApp*>(self)->stash_->clear();
                       }
                     }),
                     this);
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                       auto* app = static_cast<GtkApp*>(self);
                       if (app->window_ != nullptr) gtk_widget_destroy(app->window_);
                     }),
                     this);
  }

  // The toplevel window with its size limits, the key accelerators and the box the menu bar and view sit in.
  void create_toplevel() {
    const WindowConfig& wc = core_->config.window;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), wc.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), wc.width, wc.height);
    gtk_window_set_resizable(GTK_WINDOW(window_), wc.resizable ? TRUE : FALSE);
    // Zero means no minimum. If only one side is set, the other is passed as 0 and stays
    // unlimited.
    if (wc.min_width > 0 || wc.min_height > 0) {
      GdkGeometry hints{};
      hints.min_width = wc.min_width;
      hints.min_height = wc.min_height;
      gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    // Must exist before any menu is filled, because menu items register their keys with it.
    // Attached to the window, it makes the keys work while the menus are closed.
    accel_group_ = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(window_), accel_group_);
    g_object_unref(accel_group_);  // the window holds it
    box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // The view is packed from the end and takes all spare room, while set_menu() packs from the
    // start. A bar added or replaced later thus still lands above the view.
    gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box_);
  }

  // The window's events, passed to the plugins and the program.
  void connect_toplevel_signals() {
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       auto* app = static_cast<GtkApp*>(self);
                       app->window_event(WindowEventKind::CloseRequested);
                       // FALSE lets GTK go on and destroy the window, which ends the loop. With a
                       // quit handler TRUE keeps the window open, and it is destroyed later by
                       // exit() if the answer is yes.
                       if (!app->core_->quit_request) return FALSE;
                       // Closing the window ends the application: it goes the way of a quit.
                       app->request_quit(/*may_ask=*/true);
                       return TRUE;
                     }),
                     this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<GtkApp*>(self)->window_event(WindowEventKind::Focused);
                       // FALSE passes the event on, so GTK's own focus handling still takes place.
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<GtkApp*>(self)->window_event(WindowEventKind::Unfocused);
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       auto* app = static_cast<GtkApp*>(self);
                       // The pointers are cleared before the event is sent, so a plugin that
                       // reacts by focusing the window, setting a menu or emitting an event meets
                       // null and not a dying widget.
                       app->view_ = nullptr;
                       app->window_ = nullptr;
                       app->box_ = nullptr;
                       app->menu_bar_ = nullptr;
                       app->menu_items_.clear();
                       app->window_event(WindowEventKind::Destroyed);
                       // Closing the last window ends the application.
                       if (gtk_main_level() > 0) gtk_main_quit();
                     }),
                     this);
  }

  // What one menu item does. With `standard` set the shell acts itself; otherwise `id` goes to the
  // program's menu listener. The item's signal connection owns it.
  struct MenuAction {
    GtkApp* app;
    std::string id;
    std::optional<StandardItem> standard;
  };

  // Fills one menu and calls itself for submenus. Ids from all levels share menu_items_, so they
  // must be unique across the whole bar.
  void fill_menu(GtkWidget* menu, const std::vector<MenuItem>& items) {
    bool last_was_separator = true;  // no separator at the top
    for (const auto& entry : items) {
      GtkWidget* widget = nullptr;
      switch (entry.kind) {
        case MenuItem::Kind::Separator:
          // Also closes the gap left by items this platform lacks, because skipping those does not
          // touch the flag: Copy, separator, Services, separator, Paste comes out as Copy,
          // separator, Paste.
          if (last_was_separator) continue;
          widget = gtk_separator_menu_item_new();
          break;
        case MenuItem::Kind::Custom:
          widget = gtk_menu_item_new_with_label(entry.text.c_str());
          connect_action(widget, entry.id, std::nullopt, entry.accelerator);
          // Assignment replaces an earlier entry, while standard items use emplace, which does
          // not. A custom id therefore wins over a standard name in either order; of two equal
          // custom ids the later one is found.
          menu_items_[entry.id] = widget;
          break;
        case MenuItem::Kind::Standard: {
          auto label = standard_label(entry.standard);
          if (!label) continue;  // no counterpart on this platform
          widget = gtk_menu_item_new_with_label(label->first.c_str());
          connect_action(widget, {}, entry.standard, label->second);
          menu_items_.emplace(std::string(standard_id(entry.standard)), widget);  // a custom id keeps its item
          break;
        }
        case MenuItem::Kind::Submenu: {
          widget = gtk_menu_item_new_with_label(entry.text.c_str());
          GtkWidget* sub = gtk_menu_new();
          gtk_menu_set_accel_group(GTK_MENU(sub), accel_group_);
          fill_menu(sub, entry.children);
          gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
          break;
        }
      }
      last_was_separator = entry.kind == MenuItem::Kind::Separator;
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    // No separator at the bottom either.
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    // Looking at the last child is enough, since runs of separators were already reduced to one.
    if (GList* last = g_list_last(children); last != nullptr && GTK_IS_SEPARATOR_MENU_ITEM(last->data)) {
      gtk_widget_destroy(GTK_WIDGET(last->data));
    }
    // Frees the list nodes only; the widgets belong to the menu.
    g_list_free(children);
  }

  // The name a standard item answers to in activate_menu_item.
  static std::string_view standard_id(StandardItem item) {
    // These strings are the names callers pass to activate_menu_item(), so changing one breaks
    // them. Names such as "hide" do not get into the map here, because fill_menu() skips items
    // without a label first.
    switch (item) {
      case StandardItem::About:
        return "about";
      case StandardItem::Services:
        return "services";
      case StandardItem::Hide:
        return "hide";
      case StandardItem::HideOthers:
        return "hide-others";
      case StandardItem::ShowAll:
        return "show-all";
      case StandardItem::Quit:
        return "quit";
      case StandardItem::Cut:
        return "cut";
      case StandardItem::Copy:
        return "copy";
      case StandardItem::Paste:
        return "paste";
      case StandardItem::SelectAll:
        return "select-all";
      case StandardItem::Minimize:
        return "minimize";
      case StandardItem::Zoom:
        return "zoom";
      case StandardItem::CloseWindow:
        return "close-window";
    }
    return "";
  }

  // Text and key equivalent of a standard item; nullopt for the macOS-only ones.
  std::optional<std::pair<std::string, std::string>> standard_label(StandardItem item) const {
    // The second value is a key in the notation of menu entries, which gtk_accelerator()
    // translates; empty means the item has no key.
    const std::string& name = core_->config.product_name;
    switch (item) {
      case StandardItem::About:
        return std::pair{"About " + name, std::string()};
      case StandardItem::Quit:
        return std::pair{"Quit " + name, std::string("CmdOrCtrl+Q")};
      case StandardItem::Cut:
        return std::pair{std::string("Cut"), std::string("CmdOrCtrl+X")};
      case StandardItem::Copy:
        return std::pair{std::string("Copy"), std::string("CmdOrCtrl+C")};
      case StandardItem::Paste:
        return std::pair{std::string("Paste"), std::string("CmdOrCtrl+V")};
      case StandardItem::SelectAll:
        return std::pair{std::string("Select All"), std::string("CmdOrCtrl+A")};
      case StandardItem::Minimize:
        return std::pair{std::string("Minimize"), std::string("CmdOrCtrl+M")};
      case StandardItem::Zoom:
        return std::pair{std::string("Zoom"), std::string()};
      case StandardItem::CloseWindow:
        return std::pair{std::string("Close Window"), std::string("CmdOrCtrl+W")};
      case StandardItem::Services:
      case StandardItem::Hide:
      case StandardItem::HideOthers:
      case StandardItem::ShowAll:
        return std::nullopt;
    }
    return std::nullopt;
  }

  // Turns a key in menu notation into the form gtk_accelerator_parse() reads: "CmdOrCtrl+Shift+S"
  // becomes the Control and Shift modifiers followed by a lower-case s. An unknown modifier is
  // dropped without notice.
  static std::string gtk_accelerator(std::string_view spec) {
    std::string out;
    while (true) {
      // Searching from the second character keeps a leading plus as the key. In "CmdOrCtrl++" the
      // first plus, at 9, ends the modifier; the remaining "+" has no further match and is
      // translated to "plus".
      const auto plus = spec.find('+', 1);  // "CmdOrCtrl++" would name the plus key
      if (plus == std::string_view::npos) break;
      const std::string_view mod = spec.substr(0, plus);
      if (mod == "Cmd" || mod == "CmdOrCtrl" || mod == "Ctrl" || mod == "Control" || mod == "Command") {
        out += "<Control>";
      } else if (mod == "Shift") {
        out += "<Shift>";
      } else if (mod == "Alt" || mod == "Option") {
        out += "<Alt>";
      }
      spec.remove_prefix(plus + 1);
    }
    // GTK's parser expects key names, not the punctuation characters themselves.
    static const std::pair<std::string_view, std::string_view> names[] = {
        {",", "comma"}, {".", "period"}, {"+", "plus"}, {"-", "minus"}};
    for (const auto& [key, name] : names) {
      if (spec == key) return out + std::string(name);
    }
    std::string key(spec);
    // Only single characters are lowered, so "Q" becomes "q"; longer names such as "F5" or
    // "Delete" must keep their spelling to be recognised.
    if (key.size() == 1) key[0] = text::ascii_lower(key[0]);
    return out + key;
  }

  void connect_action(GtkWidget* widget, std::string id, std::optional<StandardItem> standard,
                      const std::string& accelerator) {
    // Owned by the signal connection: the destroy notification deletes it when the widget goes, so
    // replacing the menu frees the old actions.
    auto* action = new MenuAction{this, std::move(id), standard};
    g_signal_connect_data(
        widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
          auto* a = static_cast<MenuAction*>(data);
          a->app->menu_activated(*a);
        }),
        action, [](gpointer data, GClosure*) { delete static_cast<MenuAction*>(data); }, GConnectFlags{});
    if (accelerator.empty()) return;
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(gtk_accelerator(accelerator).c_str(), &key, &mods);
    // The parser reports text it cannot read as key 0; such an item stays usable by click and
    // simply has no key.
    if (key != 0) gtk_widget_add_accelerator(widget, "activate", accel_group_, key, mods, GTK_ACCEL_VISIBLE);
  }

  void menu_activated(const MenuAction& action) {
    if (!action.standard) {
      // Only custom items reach the listener; standard ones are carried out below.
      if (core_->menu_listener) core_->menu_listener(handle(), action.id);
      return;
    }
    switch (*action.standard) {
      case StandardItem::About:
        show_about();
        break;
      case StandardItem::Quit:
        request_quit(/*may_ask=*/true);
        break;
      case StandardItem::Cut:
        editing(WEBKIT_EDITING_COMMAND_CUT);
        break;
      case StandardItem::Copy:
        editing(WEBKIT_EDITING_COMMAND_COPY);
        break;
      case StandardItem::Paste:
        editing(WEBKIT_EDITING_COMMAND_PASTE);
        break;
      case StandardItem::SelectAll:
        editing(WEBKIT_EDITING_COMMAND_SELECT_ALL);
        break;
      case StandardItem::Minimize:
        if (window_ != nullptr) gtk_window_iconify(GTK_WINDOW(window_));
        break;
      case StandardItem::Zoom:
        if (window_ != nullptr) {
          if (gtk_window_is_maximized(GTK_WINDOW(window_)))
            gtk_window_unmaximize(GTK_WINDOW(window_));
          else
            gtk_window_maximize(GTK_WINDOW(window_));
        }
        break;
      case StandardItem::CloseWindow:
        // Closing this way raises delete-event, so the program's quit handler gets its say as it
        // does for the window's own button.
        if (window_ != nullptr) gtk_window_close(GTK_WINDOW(window_));
        break;
      default:
        break;
    }
  }

  // Main thread. The program may first settle what the page holds, or keep running; a quit asked for
  // while one is being decided adds nothing.
  void request_quit(bool may_ask) {
    // With no handler to consult, the quit takes effect at once.
    if (!core_->quit_request) {
      exit();
      return;
    }
    if (quit_pending_) {
      // A second signal does not wait for the first.
      if (!may_ask) exit();
      return;
    }
    // Set before the handler is called, because the handler may decide straight away. It is
    // cleared only by the decision: a handler that never calls `decide` blocks later quits from
    // the menu or the window, while a further signal still ends the application.
    quit_pending_ = true;
    Runtime* runtime = core_->runtime.get();
    // The decision may come from any thread, so it only posts a task, and flag and window are
    // touched on the main thread. The runtime pointer is fetched beforehand so that the other
    // thread need not go through core_. A refusal just clears the flag, and the next quit asks
    // again.
    core_->quit_request(handle(), may_ask, [this, runtime](bool proceed) {
      runtime->post_to_main([this, proceed] {
        quit_pending_ = false;
        if (proceed) exit();
      });
    });
  }

  void editing(const char* command) {
    if (view_ != nullptr) webkit_web_view_execute_editing_command(view_, command);
  }

  void show_about() {
    GtkWidget* dialog = gtk_about_dialog_new();
    GtkAboutDialog* about = GTK_ABOUT_DIALOG(dialog);
    gtk_about_dialog_set_program_name(about, about_.name.c_str());
    if (!about_.copyright.empty()) gtk_about_dialog_set_copyright(about, about_.copyright.c_str());
    if (!about_.website.empty()) gtk_about_dialog_set_website(about, about_.website.c_str());
    // With a null name GTK shows the window's default icon, which run() has set.
    gtk_about_dialog_set_logo_icon_name(about, nullptr);
    if (window_ != nullptr) gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(window_));
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // The dialog is shown without a nested loop and destroys itself on any response, so this
    // method returns at once.
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
  }

  void ready() {
    const RunEvent ready_event{RunEventKind::Ready};
    // Plugins hear that the loop is running before the program's setup hook is called, so setup
    // can build on what they did.
    core_->run_event(ready_event);
    if (core_->setup) {
      if (auto r = core_->setup(handle()); !r) {
        std::fprintf(stderr, "Failed to setup app: %s\n", r.error().c_str());
        std::fflush(stderr);
        // Ends the process on the spot: no destructors, no exit event. It does not flush streams
        // either, hence the explicit flush before it.
        std::_Exit(1);
      }
    }
  }

  void window_event(WindowEventKind kind) {
    core_->dispatch_window_event(WindowEvent{core_->config.window.label, kind});
  }

  // The window only ever shows the app's own page and never opens a second one. A web or mail link the
  // user clicked goes to the desktop's default handler instead; a script acting on its own opens nothing.
  static gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    // FALSE leaves other decisions, such as how to treat a response, to WebKit's default.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    // Only navigation in place passes. An address of the app itself opened as a new window falls
    // through and is ignored like the rest, because the type is tested first.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        is_app_page(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action))))
      return FALSE;
    hand_over_clicked_link(action);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static void hand_over_clicked_link(WebKitNavigationAction* action) {
    // Called for navigations and for window.open alike. Both conditions must hold: a user gesture,
    // and an address that counts as an outward link; otherwise nothing is opened.
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri != nullptr && webkit_navigation_action_is_user_gesture(action) && is_outward_link(uri))
      open_clicked_link(uri);
  }

  void on_cookie_message(JSCValue* value) {
    // The view may already be gone, which counts as a foreign page. The message is dropped
    // silently, as this kind has no reply to send an error through.
    if (!is_app_page(view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr) || !jsc_value_is_string(value)) {
      return;
    }
    const GCharPtr text(jsc_value_to_string(value));
    cookies_.apply(text.get(), g_get_real_time() / G_USEC_PER_SEC);
  }

  // A request is its JSON text; its bytes were placed with the stash beforehand and are named by token
  // (the message handler hands typed arrays over as plain objects, one property per byte). The older
  // {request: JSON text, body: Base64 text} is still read.
  std::optional<InvokeRequest> read_request(JSCValue* value) {
    // Parses the message, then replaces the tokens it names with their bytes: a payload, a body
    // made of one or more lots, and single arguments by key. A request without tokens is returned
    // as parsed. Since taking a lot removes it, the same message cannot be read twice.
    auto req = read_message(value);
    if (!req || req->placed.empty()) return req;
    InvokeRequest::Placed placed = std::move(req->placed);
    req->placed = {};
    bool missing = false;
    auto claim = [&](const std::string& token) {
      auto bytes = stash_->take(token);
      if (!bytes) missing = true;
      return bytes ? std::move(*bytes) : Bytes{};
    };
    if (placed.payload) req->payload = claim(*placed.payload);
    if (placed.body) {
      Bytes body;
      // The lots are joined in the order given. The first is moved and the later ones are
      // appended, so a body in one lot is not copied; lots of 3 and 2 bytes make a body of 5.
      for (const auto& token : *placed.body) {
        Bytes lot = claim(token);
        if (body.empty()) {
          body = std::move(lot);
        } else {
          body.insert(body.end(), lot.begin(), lot.end());
        }
      }
      req->body = std::move(body);
    }
    for (const auto& [key, token] : placed.args) req->binary_args[key] = claim(token);
    if (missing) return std::nullopt;
    return req;
  }

  static std::optional<InvokeRequest> read_message(JSCValue* value) {
    if (jsc_value_is_string(value)) {
      const GCharPtr text(jsc_value_to_string(value));
      return parse_page_request(text.get());
    }
    if (!jsc_value_is_object(value)) return std::nullopt;
    const GPtr<JSCValue> request(jsc_value_object_get_property(value, "request"));
    const GPtr<JSCValue> body(jsc_value_object_get_property(value, "body"));
    // The object form needs both members as strings; anything else counts as malformed.
    if (!jsc_value_is_string(request.get()) || !jsc_value_is_string(body.get())) return std::nullopt;
    const GCharPtr text(jsc_value_to_string(request.get()));
    auto req = parse_page_request(text.get());
    if (!req) return std::nullopt;
    const GCharPtr encoded(jsc_value_to_string(body.get()));
    Bytes bytes;
    // Undecodable text rejects the whole request, so no handler runs with a partial body.
    if (!base64::decode_into(encoded.get(), bytes)) return std::nullopt;
    req->body = std::move(bytes);
    return req;
  }

  void on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    // Checked for each message, because the bridge is meant for the app's own page alone; a
    // missing view is refused as well.
    if (!is_app_page(view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr)) {
      webkit_script_message_reply_return_error_message(reply, "Request refused: not from the application page");
      return;
    }
    auto parsed = read_request(value);
    if (!parsed) {
      webkit_script_message_reply_return_error_message(reply, "Malformed command request");
      return;
    }
    InvokeRequest req = std::move(*parsed);
    // The answer may come long after this signal has returned, so the reply needs a reference of
    // its own, as does the script context below. The task that sends the answer releases both.
    webkit_script_message_reply_ref(reply);
    Runtime* runtime = core_->runtime.get();
    // The answer is made in the message's own context: a private context of ours corrupted WebKit's
    // heap after a few hundred sizeable answers.
    JSCContext* jsc = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    // Builds the answer on whichever thread responds. That part touches only JSON and the stash,
    // which has its own lock; the script objects are used solely in the task posted to the main
    // thread. The stash is captured as a shared pointer, so it stays valid even if the application
    // object goes first.
    req.responder = std::make_shared<Responder>(
        [runtime, jsc, reply, stash = stash_](bool ok, Json answered) {
          // Bytes in the answer wait in the stash; the page fetches each and puts it in its place.
          Json placed = Json::array();
          // Each binary value is taken out of the JSON and replaced by a pair of its position and
          // a token. A successful answer with one such value has the members ok, value and bytes,
          // the last holding one pair; without binary values bytes is left out.
          for (auto& [pointer, bytes] : take_binary(answered)) {
            placed.push_back(Json::array({pointer, stash->put(std::move(bytes))}));
          }
          Json answer = Json::object();
          answer["ok"] = ok;
          answer[ok ? "value" : "error"] = std::move(answered);
          if (!placed.empty()) answer["bytes"] = std::move(placed);
          std::string out = answer.dump(-1, ' ', false, Json::error_handler_t::replace);
          runtime->post_to_main([jsc, reply, out = std::move(out)] {
            JSCValue* result = jsc_value_new_string(jsc, out.c_str());
            webkit_script_message_reply_return_value(reply, result);
            g_object_unref(result);
            webkit_script_message_reply_unref(reply);
            g_object_unref(jsc);
          });
        },
        req.command);
    // Handlers may keep the request and answer later, so nothing here may use it after the move.
    core_->route(std::move(req));
  }

  void serve_asset(WebKitURISchemeRequest* request) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    // Byte transfers are served only to this application's own view at the app's own address; any
    // other request for such a path continues as an asset lookup.
    if (path.starts_with(kBytesPath) && is_app_page(webkit_uri_scheme_request_get_uri(request)) &&
        webkit_uri_scheme_request_get_web_view(request) == view_) {
      serve_bytes(request, path.substr(kBytesPath.size()));
      return;
    }
    // The root stands for the start page, so both addresses give the same document.
    if (path.empty() || path == "/") path = "/" + core_->config.window.page;
    const auto& assets = core_->config.assets;
    auto it = std::ranges::find_if(assets, [&](const Asset& a) { return a.path == path; });
    // The policy goes out with each asset answer, the 404 included. The media origin is empty when
    // no listener runs, and the policy is then sent as configured.
    Headers headers{{"Content-Security-Policy", csp_header(core_->config, media_origin_)},
                    {"Cache-Control", "no-store"}};
    // A matching path is not enough: another host under the same scheme also gets the 404.
    if (it == assets.end() || !is_app_page(webkit_uri_scheme_request_get_uri(request))) {
      headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
      finish(request, 404, headers, "Not found");
      return;
    }
    headers.emplace_back("Content-Type", std::string(it->mime));
    // Unpacked anew for each request; nothing is cached here, and the header tells the engine not
    // to store it either.
    finish(request, 200, headers, decompress(*it));
  }

  // POST: the body is kept and its token is the answer. GET <token>: the bytes, once.
  void serve_bytes(WebKitURISchemeRequest* request, const std::string& token) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const Headers headers{{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}};
    // A POST that carries a token is not an upload; it falls through to the end and is answered
    // with 404.
    if (method != nullptr && std::string_view(method) == "POST" && token.empty()) {
      GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
      if (body == nullptr) {
        // An absent body still becomes an empty lot, so the page gets a token in either case and
        // needs no special path.
        finish(request, 200, headers, stash_->put({}));
        return;
      }
      // The body is read off the main thread: its stream may be filled by it.
      g_object_ref(request);
      // The reference taken above keeps the request alive while the worker reads. The worker
      // touches only the body stream; putting the lot, answering and releasing the request happen
      // back on the main thread.
      Runtime* runtime = core_->runtime.get();
      runtime->spawn([runtime, request, body, stash = stash_, headers] {
        auto bytes = read_all(body);
        // The stream was handed over with ownership, so it is released here once it has been read.
        g_object_unref(body);
        runtime->post_to_main([request, stash, headers, bytes = std::move(bytes)]() mutable {
          if (bytes) {
            finish(request, 200, headers, stash->put(std::move(*bytes)));
          } else {
            finish(request, 400, headers, "Unreadable body");
          }
          g_object_unref(request);
        });
      });
      return;
    }
    // A missing method is treated as GET. Taking the lot removes it, so a second fetch of the same
    // token gets the 404.
    auto bytes = method == nullptr || std::string_view(method) == "GET" ? stash_->take(token) : std::nullopt;
    if (!bytes) {
      finish(request, 404, headers, "Not found");
      return;
    }
    // Moved rather than copied, as an answer's bytes can be large.
    finish_bytes(request, std::move(*bytes));
  }

  // Copies method, address, path and headers into plain strings first, so that the worker running
  // the handler need not touch the WebKit request. It is then answered and released on the main
  // thread.
  void serve_scheme(std::size_t index, WebKitURISchemeRequest* request) {
    UriRequest req;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    req.method = method != nullptr ? method : "GET";
    req.uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    req.path = path != nullptr ? path : "/";
    // There may be no headers at all; the handler then sees an empty list.
    if (SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request)) {
      SoupMessageHeadersIter iter;
      soup_message_headers_iter_init(&iter, in);
      const char* name = nullptr;
      const char* value = nullptr;
      while (soup_message_headers_iter_next(&iter, &name, &value)) req.headers.emplace_back(name, value);
    }
    // Handlers read files: run them off the main thread and finish on it.
    g_object_ref(request);
    // Captured as a plain pointer, so the core must outlive the requests still being worked on.
    AppCore* core = core_.get();
    core->runtime->spawn([core, index, request, req = std::move(req)] {
      UriResponse res = core->answer_uri_request(index, req);
      core->runtime->post_to_main([request, res = std::move(res)]() mutable {
        // The page and this scheme are different origins; without this header the page's scripts
        // could not read the answer. It is added to error answers as well.
        res.headers.emplace_back("Access-Control-Allow-Origin", std::string(kAppOrigin));
        finish(request, res.status, res.headers, std::move(res.body));
        g_object_unref(request);
      });
    });
  }

  std::unique_ptr<AppCore> core_;
  bool automation_ = false;
  bool quit_pending_ = false;  // main thread
  // Returned by run(); stays 0 when the window is closed without a call to exit().
  int exit_code_ = 0;
  std::string media_origin_;
  // JSON text placed in the page's start script; the literal null tells the bridge that there is
  // no media listener.
  std::string media_json_ = "null";
  PageCookies cookies_;
  MediaServer media_;
  // Shared because responders and upload workers hold on to it beyond the call that created them.
  std::shared_ptr<ByteStash> stash_ = std::make_shared<ByteStash>();
  GPtr<WebKitWebContext> context_;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;  // owned by window_
  GtkWidget* window_ = nullptr;
  GtkWidget* box_ = nullptr;
  GtkWidget* menu_bar_ = nullptr;
  GtkAccelGroup* accel_group_ = nullptr;  // owned by window_
  // Raw pointers to items owned by the menu bar, by id or standard name. Valid only as long as the
  // bar, hence emptied with it.
  std::map<std::string, GtkWidget*> menu_items_;
  AboutInfo about_;
  std::vector<std::unique_ptr<SchemeBinding>> bindings_;
};

}  // namespace

// Only hands the configured core to the application object; display and plugin errors show up
// later, in run(). The grant is copied before config is moved, and the builder holds no core
// afterwards.
Result<std::unique_ptr<App>> Builder::build(AppConfig config) {
  core_->grant.emplace(config.grant);
  core_->config = std::move(config);
  return std::unique_ptr<App>(std::make_unique<GtkApp>(std::move(core_)));
}

}  // namespace marglets::shell
