// The windowed application over GTK 3 and WebKitGTK 4.1: the event loop and the application's life, over
// the main window, its menu bar, the command bridge, the schemes the view loads from and the page's cookies.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "shell/app_core.h"
#include "shell/byte_stash.h"
#include "shell/gtk_bridge.h"
#include "shell/gtk_cookies.h"
#include "shell/gtk_main_window.h"
#include "shell/gtk_menu_bar.h"
#include "shell/gtk_page_origin.h"
#include "shell/gtk_uri_schemes.h"
#include "shell/gtk_web_context.h"
#include "shell/ipc_script.h"

namespace marglets::shell {
namespace {

class GtkApp final : public App, public Backend {
 public:
  explicit GtkApp(std::unique_ptr<AppCore> core) : core_(std::move(core)) {
    core_->backend = this;
    const auto& args = process_args();
    automation_ = std::ranges::find(args, std::string("--automation")) != args.end();
  }
  ~GtkApp() override { core_->backend = nullptr; }

  AppHandle handle() override { return core_->handle(); }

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
      g_unix_signal_add(
          signal_number,
          [](gpointer self) -> gboolean {
            static_cast<GtkApp*>(self)->request_quit(/*may_ask=*/false);
            return G_SOURCE_CONTINUE;
          },
          this);
    }
    schemes_.start_media_server();
    context_.create(web_data_dir(), schemes_, automation_);
    create_window();
    g_idle_add(
        [](gpointer self) -> gboolean {
          static_cast<GtkApp*>(self)->ready();
          return G_SOURCE_REMOVE;
        },
        this);
    gtk_main();
    const RunEvent exit_event{RunEventKind::Exit};
    if (on_run_event) on_run_event(handle(), exit_event);
    core_->run_event(exit_event);
    return exit_code_;
  }

  // ---- Backend ----
  void deliver_event(std::string_view event, const Json& payload) override { bridge_.deliver_event(event, payload); }

  void* native_window(std::string_view label) override {
    return label == core_->config.window.label ? window_.window() : nullptr;
  }
  void* native_view(std::string_view label) override {
    return label == core_->config.window.label ? window_.view() : nullptr;
  }

  Result<void> set_menu(const std::vector<MenuItem>& bar, const AboutInfo& about) override {
    return menu_.set(bar, about);
  }

  bool activate_menu_item(std::string_view id) override { return menu_.activate(id); }

  bool focus_window(std::string_view label) override {
    if (window_.window() == nullptr || label != core_->config.window.label) return false;
    gtk_window_present(GTK_WINDOW(window_.window()));
    return true;
  }

  void exit(int code = 0) override {
    core_->runtime->post_to_main([this, code] {
      exit_code_ = code;
      if (window_.window() != nullptr) {
        gtk_widget_destroy(window_.window());
      } else if (gtk_main_level() > 0) {
        gtk_main_quit();
      }
    });
  }

 private:
  // WebKit's own data (storage, the page's cookies) beside the program's in the data folder.
  std::optional<std::filesystem::path> web_data_dir() {
    auto dir = handle().app_data_dir();
    if (!dir) return std::nullopt;
    return *dir / "webview";
  }

  // The main window: the web view with the bridge, the cookies and the scripts of the app's own page.
  void create_window() {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    bridge_.attach(content);
    if (auto dir = web_data_dir()) cookies_.load(*dir);
    cookies_.attach(content);

    // Only the app's own page, and only its top frame, gets the bridge and the plugins' scripts.
    const std::string allowed_uris = std::string(kAppOrigin) + "/*";
    const char* allow_list[] = {allowed_uris.c_str(), nullptr};
    std::string script = ipc_init_script(schemes_.media_json()) + core_->init_scripts() + cookies_.init_script();
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    const WindowConfig& wc = core_->config.window;
    window_.create(wc, context_.get(), content, automation_);
    const std::string page = std::string(kAppOrigin) + "/" + wc.page;
    webkit_web_view_load_uri(window_.view(), page.c_str());
    core_->window_created(wc.label);
    window_.show();
  }

  MainWindow::Events window_events() {
    return {
        .load_started =
            [this] {
              // A new document has none of the old one's listeners.
              core_->clear_listeners();
              stash_->clear();
            },
        .close_requested =
            [this] {
              window_event(WindowEventKind::CloseRequested);
              if (!core_->quit_request) return false;
              // Closing the window ends the application: it goes the way of a quit.
              request_quit(/*may_ask=*/true);
              return true;
            },
        .focus_changed = [this](WindowEventKind kind) { window_event(kind); },
        .destroyed =
            [this] {
              menu_.forget();
              window_event(WindowEventKind::Destroyed);
              // Closing the last window ends the application.
              if (gtk_main_level() > 0) gtk_main_quit();
            },
    };
  }

  // Main thread. The program may first settle what the page holds, or keep running; a quit asked for
  // while one is being decided adds nothing.
  void request_quit(bool may_ask) {
    if (!core_->quit_request) {
      exit();
      return;
    }
    if (quit_pending_) {
      // A second signal does not wait for the first.
      if (!may_ask) exit();
      return;
    }
    quit_pending_ = true;
    Runtime* runtime = core_->runtime.get();
    core_->quit_request(handle(), may_ask, [this, runtime](bool proceed) {
      runtime->post_to_main([this, proceed] {
        quit_pending_ = false;
        if (proceed) exit();
      });
    });
  }

  void ready() {
    const RunEvent ready_event{RunEventKind::Ready};
    core_->run_event(ready_event);
    if (core_->setup) {
      if (auto r = core_->setup(handle()); !r) {
        std::fprintf(stderr, "Failed to setup app: %s\n", r.error().c_str());
        std::fflush(stderr);
        std::_Exit(1);
      }
    }
  }

  void window_event(WindowEventKind kind) {
    core_->dispatch_window_event(WindowEvent{core_->config.window.label, kind});
  }

  std::unique_ptr<AppCore> core_;
  bool automation_ = false;
  bool quit_pending_ = false;  // main thread
  int exit_code_ = 0;
  std::shared_ptr<ByteStash> stash_ = std::make_shared<ByteStash>();
  MainWindow window_{window_events()};
  MenuBar menu_{*core_, window_, [this] { request_quit(/*may_ask=*/true); }};
  MessageBridge bridge_{*core_, window_, stash_};
  CookieBridge cookies_{window_};
  UriSchemes schemes_{*core_, window_, stash_};
  WebContext context_{core_->config, window_};
};

}  // namespace

Result<std::unique_ptr<App>> Builder::build(AppConfig config) {
  core_->grant.emplace(config.grant);
  core_->config = std::move(config);
  return std::unique_ptr<App>(std::make_unique<GtkApp>(std::move(core_)));
}

}  // namespace marglets::shell
