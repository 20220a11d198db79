#pragma once
// The main window: the web view of the app's page in a toplevel window, with a box above the view for the
// menu bar and the group the menu's key accelerators live in.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

#include "shell/app.h"

namespace marglets::shell {

// Main thread only.
class MainWindow {
 public:
  // What the window reports to the application that owns it.
  struct Events {
    std::function<void()> load_started;  // a new document starts in the view
    // The user asked to close the window; true when the application takes it over (the window stays).
    std::function<bool()> close_requested;
    std::function<void(WindowEventKind)> focus_changed;  // Focused or Unfocused
    std::function<void()> destroyed;                     // the accessors below answer null from here on
  };

  explicit MainWindow(Events events) : events_(std::move(events)) {}
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Makes the view over `context` with `content` (whose handlers and scripts are in place) and the toplevel
  // that holds it, sized by `config`. Nothing is shown yet.
  void create(const WindowConfig& config, WebKitWebContext* context, WebKitUserContentManager* content,
              bool automation);
  void show();

  WebKitWebView* view() const { return view_; }
  GtkWidget* window() const { return window_; }
  GtkBox* box() const { return box_ != nullptr ? GTK_BOX(box_) : nullptr; }
  GtkAccelGroup* accel_group() const { return accel_group_; }

 private:
  void create_view(WebKitWebContext* context, WebKitUserContentManager* content, bool automation);
  void connect_view_signals();
  void create_toplevel(const WindowConfig& config);
  void connect_toplevel_signals();

  Events events_;
  WebKitWebView* view_ = nullptr;  // owned by window_
  GtkWidget* window_ = nullptr;
  GtkWidget* box_ = nullptr;
  GtkAccelGroup* accel_group_ = nullptr;  // owned by window_
};

}  // namespace marglets::shell
