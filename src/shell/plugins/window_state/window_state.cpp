/*
 * Brings a window back with the geometry and flags it had in the last run. Loading at init fills a
 * map by label, window creation applies the matching entry and connects two GTK signals, and each
 * signal copies the live window into the map. Signals touch memory alone; the disk is written when
 * a close is requested and at exit. Init has to run before the window is created, or there is
 * nothing to restore. A dirty flag links capturing and saving, so an unchanged map is not written
 * again.
 */
#include "shell/plugins/window_state/window_state.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/fs.h"
#include "shell/gtk_internal.h"
#include "shell/log.h"

namespace marglets::shell {
namespace window_state {

std::map<std::string, WindowState> load(const std::filesystem::path& file) {
  std::map<std::string, WindowState> out;
  std::ifstream in(file, std::ios::binary);
  if (!in) return out;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // With exceptions turned off, damaged text gives a discarded value, which the next line treats
  // like a missing file.
  const Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return out;
  for (const auto& [label, v] : doc.items()) {
    if (!v.is_object()) continue;
    WindowState s;
    // Only JSON integers count; 800.5 or "800" is treated as absent. An absent width or height
    // becomes 0, which on_window_created reads as no saved size.
    auto number = [&](const char* key) -> std::optional<int> {
      auto it = v.find(key);
      if (it == v.end() || !it->is_number_integer()) return std::nullopt;
      return it->get<int>();
    };
    // A missing or mistyped flag takes the fallback, and the fallbacks below match the defaults of
    // WindowState.
    auto flag = [&](const char* key, bool fallback) {
      auto it = v.find(key);
      return it != v.end() && it->is_boolean() ? it->get<bool>() : fallback;
    };
    s.width = number("width").value_or(0);
    s.height = number("height").value_or(0);
    // Kept optional, since 0 is a real coordinate and cannot stand for "not saved".
    s.x = number("x");
    s.y = number("y");
    s.maximized = flag("maximized", false);
    s.visible = flag("visible", true);
    s.decorated = flag("decorated", true);
    s.fullscreen = flag("fullscreen", false);
    out.emplace(label, s);
  }
  return out;
}

Result<void> save(const std::filesystem::path& file, const std::map<std::string, WindowState>& states) {
  Json doc = Json::object();
  for (const auto& [label, s] : states) {
    Json v = {{"width", s.width}, {"height", s.height}};
    // A position is written as a pair or not at all, and restoring asks for both halves too.
    if (s.x && s.y) {
      v["x"] = *s.x;
      v["y"] = *s.y;
    }
    v["maximized"] = s.maximized;
    v["visible"] = s.visible;
    v["decorated"] = s.decorated;
    v["fullscreen"] = s.fullscreen;
    doc[label] = std::move(v);
  }
  MARGLETS_TRY(platform::create_dir_all(file.parent_path()));
  // The temporary file sits in the same folder because a rename cannot cross file systems. The
  // target keeps its old content until the rename replaces it in one step.
  const auto tmp = file.parent_path() / (file.filename().string() + ".tmp");
  {
    // Truncating discards what an interrupted earlier save may have left under this name.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << doc.dump(2);
    out.close();  // the last bytes are written here: check after it
    if (!out) return fail("cannot write " + tmp.string());
  }
  std::error_code ec;
  std::filesystem::rename(tmp, file, ec);
  if (ec) return fail(platform::os_error_text(ec.value()));
  return {};
}

}  // namespace window_state

namespace {

// Main thread only.
class WindowStatePlugin final : public Plugin {
 public:
  std::string_view name() const override { return "window-state"; }

  // Without a configuration folder the file path stays empty and persist does nothing, yet init
  // succeeds so that the application can still start.
  Result<void> init(const AppHandle& app) override {
    if (auto dir = app.app_config_dir()) {
      file_ = *dir / window_state::kFileName;
      states_ = window_state::load(file_);
    }
    return {};
  }

  void on_window_created(const AppHandle& app, std::string_view label) override {
    GtkWindow* window = gtk_window_of(app, label);
    if (window == nullptr) return;
    // capture files what it reads under this label, so it has to be set before the signals are
    // connected.
    label_ = std::string(label);
    const auto& config = app.config().window;
    if (auto it = states_.find(label_); it != states_.end()) {
      const WindowState& s = it->second;
      // The configured minimum wins over a smaller saved value: a saved width of 300 with a
      // minimum of 400 opens at 400.
      if (s.width > 0 && s.height > 0) {
        gtk_window_set_default_size(window, std::max(s.width, config.min_width), std::max(s.height, config.min_height));
      }
      if (s.x && s.y) gtk_window_move(window, *s.x, *s.y);
      gtk_window_set_decorated(window, s.decorated ? TRUE : FALSE);
      // Size and position are set first, so they are the normal geometry the window has when it
      // leaves the maximized or full-screen state.
      if (s.maximized) gtk_window_maximize(window);
      if (s.fullscreen) gtk_window_fullscreen(window);
      // A window saved hidden is shown anyway: there would be no way to bring it back.
    }
    // The plus sign turns the lambda into the plain function pointer that G_CALLBACK needs.
    // Returning FALSE lets GTK and other handlers see the event as well. The signal holds a bare
    // pointer to the plugin, so the plugin must outlive the connection.
    g_signal_connect(window, "configure-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<WindowStatePlugin*>(self)->capture(GTK_WINDOW(w));
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<WindowStatePlugin*>(self)->capture(GTK_WINDOW(w));
                       return FALSE;
                     }),
                     this);
  }

  void on_window_event(const AppHandle& app, const WindowEvent& event) override {
    if (event.kind == WindowEventKind::CloseRequested) {
      // One last reading while the window still exists, for changes that raised neither signal,
      // such as its decoration.
      if (GtkWindow* window = gtk_window_of(app, event.label)) capture(window);
      persist();
    }
  }

  void on_run_event(const AppHandle& app, const RunEvent& event) override {
    if (event.kind != RunEventKind::Exit) return;
    // The window may be gone by now; the last captured values are then what gets saved.
    if (GtkWindow* window = gtk_window_of(app, label_)) capture(window);
    persist();
  }

 private:
  void capture(GtkWindow* window) {
    // Creates an entry with default values the first time a label is seen.
    WindowState& s = states_[label_];
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    const GdkWindowState flags = gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{};
    s.maximized = (flags & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    s.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    s.visible = gtk_widget_get_visible(GTK_WIDGET(window));
    s.decorated = gtk_window_get_decorated(window);
    // Keep the normal geometry while maximized or full screen, so leaving those states restores it.
    if (!s.maximized && !s.fullscreen) {
      // Once the maximized flag is set, a window of 800 by 600 that now fills 1920 by 1080 skips
      // this block and is stored as 800 by 600 with maximized true.
      int w = 0, h = 0, x = 0, y = 0;
      gtk_window_get_size(window, &w, &h);
      gtk_window_get_position(window, &x, &y);
      s.width = w;
      s.height = h;
      s.x = x;
      s.y = y;
    }
    dirty_ = true;
  }

  void persist() {
    if (!dirty_ || file_.empty()) return;
    // After a failed save the dirty flag stays set, so the next close request or the exit tries
    // again.
    if (auto saved = window_state::save(file_, states_); !saved) {
      log::warn("marglets::window_state", "window state not saved: {}", saved.error());
      return;
    }
    dirty_ = false;
  }

  std::filesystem::path file_;
  std::string label_ = "main";
  std::map<std::string, WindowState> states_;
  bool dirty_ = false;
};

}  // namespace

std::unique_ptr<Plugin> window_state_plugin() {
  return std::make_unique<WindowStatePlugin>();
}

}  // namespace marglets::shell
