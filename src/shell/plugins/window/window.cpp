/*
 * Answers the page's questions about a GTK window and carries out two changes for it, the theme
 * and the maximize toggle. A request enters through handle, which claims it by name; run then
 * resolves the label, the window, its GDK surface and the scale once, and a chain of name
 * comparisons picks the answer. A window that is not realized yet has no surface, so state flags
 * read as unset and geometry falls back to what GTK itself knows. The plugin keeps one piece of
 * state between calls: the dark preference found before the first theme change, which a later
 * set_theme without a theme puts back.
 */
#include "shell/plugins/window/window.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "base/text.h"
#include "shell/gtk_internal.h"

namespace marglets::shell {
namespace {

constexpr const char* kNotFound = "window not found";
constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";

// The gate for handle: a command with a branch in run but no entry here is not claimed, and an
// entry without a branch ends in the failure at the bottom of run. The size is written out, so
// raise it with each new name; a size too large would leave empty names that match an empty
// command.
constexpr std::array<std::string_view, 22> kCommands = {"theme",          "set_theme",    "title",
                                                        "is_maximized",   "is_minimized", "is_fullscreen",
                                                        "is_focused",     "is_visible",   "is_decorated",
                                                        "is_resizable",   "is_closable",  "is_minimizable",
                                                        "is_maximizable", "is_enabled",   "is_always_on_top",
                                                        "inner_size",     "outer_size",   "inner_position",
                                                        "outer_position", "scale_factor", "internal_toggle_maximize",
                                                        "get_all_windows"};

// The name is lowered first, so "Adwaita-dark" and "Adwaita-Dark" both count as dark, while
// "Adwaita" does not. A null name counts as light.
bool theme_name_is_dark(const char* name) {
  if (name == nullptr) return false;
  return text::ascii_lower(name).ends_with("-dark");
}

// GTK measures in logical pixels and the page expects physical ones: 800 by 600 at scale 2 becomes
// 1600 by 1200.
Json size_json(int width, int height, int scale) {
  return {{"width", width * scale}, {"height", height * scale}};
}
Json position_json(int x, int y, int scale) {
  return {{"x", x * scale}, {"y", y * scale}};
}

class WindowPlugin final : public Plugin {
 public:
  explicit WindowPlugin(WindowLookup lookup) : lookup_(std::move(lookup)) {}

  std::string_view name() const override { return "window"; }

  bool handle(const AppHandle& app, std::string_view command, InvokeRequest& req) override {
    // Returning false here leaves the responder untouched, so the request is still unanswered for
    // the caller.
    if (std::ranges::find(kCommands, command) == kCommands.end()) return false;
    req.responder->answer(run(app, command, req));
    return true;
  }

 private:
  Result<Json> run(const AppHandle& app, std::string_view command, const InvokeRequest& req) {
    const auto label = MARGLETS_TRY(args::optional<std::string>(req, "label")).value_or(app.config().window.label);
    // Calling an empty std::function throws, so the default lookup is chosen by testing it first.
    GtkWindow* window = lookup_ ? lookup_(app, label) : gtk_window_of(app, label);
    // Must stay ahead of the null check: having no window is an empty list here, not a failure.
    // The list holds at most the one label that was looked up.
    if (command == "get_all_windows") return window != nullptr ? Json::array({label}) : Json::array();
    if (window == nullptr) return fail(kNotFound);
    GtkWidget* widget = GTK_WIDGET(window);
    GdkWindow* surface = gtk_widget_get_window(widget);  // null until the window is realized
    // Without a surface no flag is set, so is_minimized, is_fullscreen and is_always_on_top answer
    // false.
    const GdkWindowState state = surface != nullptr ? gdk_window_get_state(surface) : GdkWindowState{};
    const int scale = gtk_widget_get_scale_factor(widget);

    if (command == "theme") return theme(gtk_widget_get_settings(widget));
    if (command == "set_theme") return set_theme(gtk_widget_get_settings(widget), req);
    if (command == "title") {
      const char* title = gtk_window_get_title(window);
      // GTK returns null for a window without a title, and a JSON string cannot be built from a
      // null pointer.
      return Json(title != nullptr ? title : "");
    }
    if (command == "is_maximized") return Json(gtk_window_is_maximized(window) != FALSE);
    if (command == "is_minimized") return Json((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    if (command == "is_fullscreen") return Json((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    if (command == "is_always_on_top") return Json((state & GDK_WINDOW_STATE_ABOVE) != 0);
    if (command == "is_focused") return Json(gtk_window_is_active(window) != FALSE);
    if (command == "is_visible") return Json(gtk_widget_get_visible(widget) != FALSE);
    if (command == "is_decorated") return Json(gtk_window_get_decorated(window) != FALSE);
    if (command == "is_resizable") return Json(gtk_window_get_resizable(window) != FALSE);
    if (command == "is_closable") return Json(gtk_window_get_deletable(window) != FALSE);
    // Constant answers that do not ask GTK; the window must still exist for the call to get this
    // far.
    if (command == "is_minimizable" || command == "is_maximizable" || command == "is_enabled") return Json(true);
    if (command == "scale_factor") return Json(scale);
    if (command == "inner_size") {
      int width = 0, height = 0;
      gtk_window_get_size(window, &width, &height);
      return size_json(width, height, scale);
    }
    if (command == "outer_size") {
      // Frame extents need a surface. The nested call reads the same label from the request and
      // answers with the size without the frame.
      if (surface == nullptr) return run(app, "inner_size", req);
      GdkRectangle frame{};
      gdk_window_get_frame_extents(surface, &frame);
      return size_json(frame.width, frame.height, scale);
    }
    if (command == "inner_position" || command == "outer_position") {
      int x = 0, y = 0;
      if (surface == nullptr) {
        gtk_window_get_position(window, &x, &y);
      } else if (command == "inner_position") {
        // The origin is the surface's own top left corner on the screen. The frame extents used
        // below also count the window manager's title bar and borders, so the two positions can
        // differ.
        gdk_window_get_origin(surface, &x, &y);
      } else {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(surface, &frame);
        x = frame.x;
        y = frame.y;
      }
      return position_json(x, y, scale);
    }
    if (command == "internal_toggle_maximize") {
      // A window of fixed size is left as it is, and the command still succeeds with null.
      if (gtk_window_get_resizable(window)) {
        if (gtk_window_is_maximized(window))
          gtk_window_unmaximize(window);
        else
          gtk_window_maximize(window);
      }
      return Json(nullptr);
    }
    return fail(kNotFound);
  }

  static Result<Json> theme(GtkSettings* settings) {
    gboolean prefer_dark = FALSE;
    gchar* theme_name = nullptr;
    // The variables must have the exact types of the properties, because the call writes through
    // untyped pointers, and the list must end with a null pointer. The theme name comes back as a
    // copy that the caller has to free.
    g_object_get(settings, kPreferDark, &prefer_dark, "gtk-theme-name", &theme_name, nullptr);
    const bool dark = prefer_dark != FALSE || theme_name_is_dark(theme_name);
    g_free(theme_name);
    return Json(dark ? "dark" : "light");
  }

  Result<Json> set_theme(GtkSettings* settings, const InvokeRequest& req) {
    const auto wanted = MARGLETS_TRY(args::optional<std::string>(req, "theme"));
    // The value is checked before anything is remembered or changed, so a refused call has no
    // effect.
    if (wanted && *wanted != "light" && *wanted != "dark") {
      return fail(
          args::invalid_args("theme", req.command, "unknown variant `" + *wanted + "`, expected `light` or `dark`"));
    }
    // Read once, before the first change; a later read would return the page's own choice. If the
    // desktop preferred dark and the page asks for light and then for no theme, the setting goes
    // back to dark.
    if (!initial_prefer_dark_) {
      gboolean initial = FALSE;
      g_object_get(settings, kPreferDark, &initial, nullptr);
      initial_prefer_dark_ = initial;
    }
    // No theme: back to what the desktop had chosen before the page chose.
    const gboolean prefer_dark = wanted ? (*wanted == "dark" ? TRUE : FALSE) : *initial_prefer_dark_;
    // GtkSettings belongs to the screen and not to one window, so the application's other windows
    // on it change too.
    g_object_set(settings, kPreferDark, prefer_dark, nullptr);
    return Json(nullptr);
  }

  WindowLookup lookup_;
  // Empty until the first accepted set_theme, which keeps "not read yet" apart from a preference
  // of FALSE.
  std::optional<gboolean> initial_prefer_dark_;
};

}  // namespace

std::unique_ptr<Plugin> window_plugin(WindowLookup lookup) {
  return std::make_unique<WindowPlugin>(std::move(lookup));
}

}  // namespace marglets::shell
