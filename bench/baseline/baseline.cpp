// The smallest program of the app's kind: one GTK 3 window with a WebKitGTK 4.1 view showing a tiny page
// and script served from memory through a secure custom scheme, and a script-message handler that
// replies. The page's first message is answered with the wall clock (milliseconds since the epoch), which
// the page keeps in window.__baseline.firstMessageAt for the benchmark to read.
//
//   baseline_app [--automation] [--rows=N]
//
// --automation lets WebKitWebDriver drive the window (the benchmark starts the app the same way). With
// --rows=N the script first builds N entry rows with tag buttons and a search box, and sends its first
// message once they have been painted.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kScheme = "baseline";

constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Baseline</title>
<style>body{margin:0;font:14px sans-serif}#list{height:100vh;width:350px;overflow:auto}
ul{list-style:none;margin:0;padding:0}li button{display:block;width:100%;text-align:left;border:0;
background:none;padding:8px 12px}</style></head>
<body><div id="root"></div><script src="app.js"></script></body></html>
)";

// The list mode builds the same rows as the benchmark seeds into the app: "Entry i about ...", two of
// twenty tags each, one minute apart, newest first.
constexpr const char* kScript = R"(
(() => {
  const count = Number(new URLSearchParams(location.search).get("rows") || 0);
  const state = (window.__baseline = { rows: count, firstMessageAt: null });
  const send = () =>
    window.webkit.messageHandlers.baseline
      .postMessage({ kind: "first", rows: count })
      .then((reply) => (state.firstMessageAt = reply));
  const root = document.getElementById("root");
  if (count === 0) {
    root.textContent = "Baseline";
    send();
    return;
  }
  const topics = ["travel", "work", "garden", "music", "books"];
  const now = Date.now();
  const items = Array.from({ length: count }, (_, i) => ({
    title: `Entry ${i} about ${topics[i % 5]}`,
    date: new Date(now - i * 60000).toLocaleDateString(),
    tags: [`tag-${i % 20}`, `tag-${(i * 3) % 20}`],
  }));
  const panel = document.createElement("div");
  panel.id = "list";
  const search = document.createElement("input");
  search.placeholder = "Plain search";
  const tagBar = document.createElement("div");
  let tag = null;
  const list = document.createElement("ul");
  const rows = items.map((item) => {
    const li = document.createElement("li");
    const button = document.createElement("button");
    button.textContent = `${item.title} ${item.date}`;
    li.appendChild(button);
    list.appendChild(li);
    return li;
  });
  const filter = () => {
    const text = search.value.toLowerCase();
    items.forEach((item, i) => {
      const show = (tag === null || item.tags.includes(tag)) && item.title.toLowerCase().includes(text);
      rows[i].style.display = show ? "" : "none";
    });
  };
  for (let t = 0; t < 20; t += 1) {
    const button = document.createElement("button");
    button.textContent = `tag-${t}`;
    button.addEventListener("click", () => {
      tag = tag === button.textContent ? null : button.textContent;
      filter();
    });
    tagBar.appendChild(button);
  }
  search.addEventListener("input", filter);
  panel.append(search, tagBar, list);
  root.appendChild(panel);
  requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = send;
    channel.port2.postMessage(0);
  });
})();
)";

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* body = nullptr;
  const char* type = nullptr;
  if (std::strcmp(path, "/index.html") == 0) {
    body = kPage;
    type = "text/html";
  } else if (std::strcmp(path, "/app.js") == 0) {
    body = kScript;
    type = "text/javascript";
  }
  if (body == nullptr) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(body, static_cast<gssize>(std::strlen(body)), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(std::strlen(body)));
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* now = jsc_value_new_number(jsc_value_get_context(value), static_cast<double>(g_get_real_time()) / 1000.0);
  webkit_script_message_reply_return_value(reply, now);
  g_object_unref(now);
  return TRUE;
}

WebKitWebView* view = nullptr;

WebKitWebView* create_web_view(WebKitAutomationSession*, gpointer) {
  return view;
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "baseline");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(create_web_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  long rows = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
    if (std::strncmp(argv[i], "--rows=", 7) == 0) rows = std::strtol(argv[i] + 7, nullptr, 10);
  }
  gtk_init(&argc, &argv);

  // The web view's data under the XDG folders, as the app keeps its own.
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), "marglets-baseline", "webview", nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), "marglets-baseline", nullptr);
  WebKitWebsiteDataManager* data = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
      WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr));
  g_free(data_dir);
  g_free(cache_dir);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(context, kScheme, serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), nullptr);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::baseline", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "baseline", nullptr);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                      "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 700);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  const std::string page =
      std::string(kScheme) + "://app/index.html" + (rows > 0 ? "?rows=" + std::to_string(rows) : "");
  webkit_web_view_load_uri(view, page.c_str());
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(context);
  return 0;
}
