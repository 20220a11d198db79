#pragma once
// The application menu: custom items with ids and key equivalents, the platform's standard items and submenus.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace marglets::shell {

class AppHandle;

enum class StandardItem {
  // application
  About,
  Services,
  Hide,
  HideOthers,
  ShowAll,
  Quit,
  // edit
  Cut,
  Copy,
  Paste,
  SelectAll,
  // window
  Minimize,
  Zoom,
  CloseWindow,
};

struct MenuItem {
  enum class Kind { Custom, Separator, Standard, Submenu };
  Kind kind = Kind::Custom;
  std::string id;           // custom items: reported to the listener
  std::string text;         // custom items and submenus
  std::string accelerator;  // e.g. "CmdOrCtrl+Shift+I"; empty for none
  StandardItem standard = StandardItem::About;
  std::vector<MenuItem> children;  // submenus

  static MenuItem custom(std::string id, std::string text, std::string accelerator = {}) {
    return {Kind::Custom, std::move(id), std::move(text), std::move(accelerator), StandardItem::About, {}};
  }
  static MenuItem separator() { return {Kind::Separator, {}, {}, {}, StandardItem::About, {}}; }
  static MenuItem standard_item(StandardItem s) { return {Kind::Standard, {}, {}, {}, s, {}}; }
  static MenuItem submenu(std::string text, std::vector<MenuItem> items) {
    return {Kind::Submenu, {}, std::move(text), {}, StandardItem::About, std::move(items)};
  }
};

// Called on the main thread with the id of a clicked custom item (or its key equivalent).
using MenuEventHandler = std::function<void(const AppHandle&, std::string_view id)>;

// What the About item shows.
struct AboutInfo {
  std::string name;
  std::string copyright;
  std::string website;
};

}  // namespace marglets::shell
