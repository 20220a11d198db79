#include "shell/plugins/opener/opener.h"

#include <fmt/format.h>
#include <gdk/gdk.h>
#include <gio/gio.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

#include "platform/file_manager.h"
#include "shell/acl.h"
#include "shell/log.h"

namespace marglets::shell {
namespace {

// Admitted by the grant for another platform's privacy settings; Linux has no such page, and no
// per-application microphone switch to show.
bool is_foreign_settings_url(std::string_view url) {
  constexpr std::string_view scheme = "x-apple.systempreferences:";
  return url.size() >= scheme.size() && g_ascii_strncasecmp(url.data(), scheme.data(), scheme.size()) == 0;
}

void launch(const std::string& url, std::shared_ptr<Responder> responder) {
  GdkDisplay* display = gdk_display_get_default();
  // With a display the launched program gets start-up notification and the right screen.
  GAppLaunchContext* context =
      display != nullptr ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)) : nullptr;
  g_app_info_launch_default_for_uri_async(
      url.c_str(), context, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Responder>> waiting(static_cast<std::shared_ptr<Responder>*>(data));
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) {
          (*waiting)->resolve(nullptr);
          return;
        }
        std::string text = error != nullptr ? error->message : "Failed to open the address";
        g_clear_error(&error);
        (*waiting)->reject(std::move(text));
      },
      new std::shared_ptr<Responder>(std::move(responder)));
  if (context != nullptr) g_object_unref(context);
}

// Past the grant: the address goes to the default handler (in test builds to the test's log).
void hand_over(const std::string& url, std::shared_ptr<Responder> responder) {
#ifdef MARGLETS_TEST_HOOKS
  // Test builds record the address instead of starting a program. While the file MARGLETS_TEST_OPEN_FAIL
  // names exists, an address holding its text is refused as a missing mail program would refuse it.
  if (const char* refuse = std::getenv("MARGLETS_TEST_OPEN_FAIL"); refuse != nullptr && *refuse != '\0') {
    std::ifstream file(refuse);
    std::string text;
    if (file && std::getline(file, text) && !text.empty() && url.find(text) != std::string::npos) {
      return responder->reject("No application is registered to open the address");
    }
  }
  if (const char* log = std::getenv("MARGLETS_TEST_OPEN_LOG"); log != nullptr && *log != '\0') {
    std::ofstream(log, std::ios::app) << url << "\n";
    return responder->resolve(nullptr);
  }
#endif
  launch(url, std::move(responder));
}

void open_url(const AppHandle& app, const std::string& url, std::shared_ptr<Responder> responder) {
  if (!app.grant().url_allowed("opener", "open_url", url)) {
    return responder->reject(fmt::format("Not allowed to open url {}", url));
  }
  if (is_foreign_settings_url(url)) return responder->resolve(nullptr);
  hand_over(url, std::move(responder));
}

Result<std::string> reveal_target(const InvokeRequest& req) {
  if (auto path = MARGLETS_TRY(args::optional<std::string>(req, "path"))) return *path;
  const auto paths = MARGLETS_TRY(args::optional<Json>(req, "paths"));
  if (!paths) return fail(args::invalid_args("path", req.command, args::fmt_missing(req.command, "path")));
  if (!paths->is_array() || paths->empty() || !paths->front().is_string()) {
    return fail(args::invalid_args("paths", req.command, "expected a non-empty sequence of paths"));
  }
  return paths->front().get<std::string>();
}

class OpenerPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }

  bool handle(const AppHandle& app, std::string_view command, InvokeRequest& req) override {
    if (command == "open_url") {
      auto url = args::required<std::string>(req, "url");
      if (!url)
        req.responder->reject(url.error());
      else
        open_url(app, *url, req.responder);
      return true;
    }
    if (command == "reveal_item_in_dir") {
      auto path = reveal_target(req);
      if (!path) {
        req.responder->reject(path.error());
        return true;
      }
      // The file manager is asked over D-Bus and may take seconds to answer.
      app.runtime().spawn([path = std::move(*path), responder = req.responder] {
        auto revealed = platform::reveal_in_file_manager(path);
        if (revealed)
          responder->resolve(nullptr);
        else
          responder->reject(revealed.error());
      });
      return true;
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<Plugin> opener_plugin() {
  return std::make_unique<OpenerPlugin>();
}

bool is_outward_link(std::string_view uri) {
  const std::string text(uri);
  const char* scheme = g_uri_peek_scheme(text.c_str());  // lower case, or null without one
  if (scheme == nullptr) return false;
  const std::string_view s(scheme);
  return s == "http" || s == "https" || s == "mailto";
}

void open_clicked_link(const std::string& url) {
  hand_over(url, std::make_shared<Responder>(
                     [url](bool ok, const Json& error) {
                       if (ok) return;
                       log::warn("opener", "Could not open {}: {}", url,
                                 error.is_string() ? error.get<std::string>() : error.dump());
                     },
                     "open link"));
}

}  // namespace marglets::shell
