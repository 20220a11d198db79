#include "shell/gtk_main_window.h"

#include "platform/gpu.h"
#include "shell/gtk_view_policy.h"

namespace marglets::shell {

void MainWindow::create(const WindowConfig& config, WebKitWebContext* context, WebKitUserContentManager* content,
                        bool automation) {
  create_view(context, content, automation);
  connect_view_signals();
  create_toplevel(config);
  connect_toplevel_signals();
}

void MainWindow::show() {
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void MainWindow::create_view(WebKitWebContext* context, WebKitUserContentManager* content, bool automation) {
  // The page plays the user's own takes when asked, often after a round trip to the native side for the
  // address, by which time the click may no longer count as a gesture; the default policy would then
  // refuse audible playback. Only the app's own page loads in this view.
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       "is-controlled-by-automation", automation ? TRUE : FALSE, "website-policies",
                                       policies, nullptr));
  g_object_unref(policies);  // the view holds it
  g_object_unref(content);   // the view holds it
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  // Without a GPU the compositor runs on a software GL rasteriser: it holds about 55 MB more in the web
  // process (compiled shaders, buffers) and its transitions barely paint. The CPU painter draws the same
  // page, but for backdrop blurs, which need the compositor.
  if (!platform::has_gpu_render_node())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  if (automation) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
}

// What the view may do, and the reloads and closing the application hears of.
void MainWindow::connect_view_signals() {
  connect_view_policy(view_);
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     if (event == WEBKIT_LOAD_STARTED) static_cast<MainWindow*>(self)->events_.load_started();
                   }),
                   this);
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     auto* window = static_cast<MainWindow*>(self);
                     if (window->window_ != nullptr) gtk_widget_destroy(window->window_);
                   }),
                   this);
}

// The toplevel window with its size limits, the key accelerators and the box the menu bar and view sit in.
void MainWindow::create_toplevel(const WindowConfig& config) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
  gtk_window_set_resizable(GTK_WINDOW(window_), config.resizable ? TRUE : FALSE);
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  accel_group_ = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window_), accel_group_);
  g_object_unref(accel_group_);  // the window holds it
  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), box_);
}

void MainWindow::connect_toplevel_signals() {
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     return static_cast<MainWindow*>(self)->events_.close_requested() ? TRUE : FALSE;
                   }),
                   this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<MainWindow*>(self)->events_.focus_changed(WindowEventKind::Focused);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<MainWindow*>(self)->events_.focus_changed(WindowEventKind::Unfocused);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* window = static_cast<MainWindow*>(self);
                     window->view_ = nullptr;
                     window->window_ = nullptr;
                     window->box_ = nullptr;
                     window->accel_group_ = nullptr;
                     window->events_.destroyed();
                   }),
                   this);
}

}  // namespace marglets::shell
