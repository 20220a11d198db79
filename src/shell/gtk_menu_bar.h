#pragma once
// The application menu in the main window: GTK menu items made from the program's menu, their key
// accelerators, and what the standard items do.
#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "shell/menu.h"

namespace marglets::shell {

class AppCore;
class MainWindow;

// Main thread only.
class MenuBar {
 public:
  // `quit` runs for the Quit item (and its key).
  MenuBar(AppCore& core, const MainWindow& window, std::function<void()> quit)
      : core_(core), window_(window), quit_(std::move(quit)) {}
  MenuBar(const MenuBar&) = delete;
  MenuBar& operator=(const MenuBar&) = delete;

  // Replaces the menu bar of the window (which must exist).
  Result<void> set(const std::vector<MenuItem>& bar, const AboutInfo& about);
  // As a click on the custom item with that id, or the standard item of that name; false when there is none.
  bool activate(std::string_view id);
  // The window went, and its items with it.
  void forget();

 private:
  struct Action {
    MenuBar* bar;
    std::string id;
    std::optional<StandardItem> standard;
  };

  void fill(GtkWidget* menu, const std::vector<MenuItem>& items);
  std::optional<std::pair<std::string, std::string>> standard_label(StandardItem item) const;
  void connect_action(GtkWidget* widget, std::string id, std::optional<StandardItem> standard,
                      const std::string& accelerator);
  void activated(const Action& action);
  void editing(const char* command);
  void show_about();

  AppCore& core_;
  const MainWindow& window_;
  std::function<void()> quit_;
  GtkWidget* bar_ = nullptr;
  std::map<std::string, GtkWidget*> items_;
  AboutInfo about_;
};

}  // namespace marglets::shell
