/*
 * Builds the GTK menu bar from a list of menu items and carries out what the user picks. set()
 * replaces the old bar, fill() makes the widgets of each submenu recursively, and connect_action()
 * ties an item to its action and shortcut. Clicks, shortcuts and activate() all raise the item's
 * "activate" signal, which ends in activated(). The id map borrows widgets that belong to the bar,
 * so the two are always reset together.
 */
#include "shell/gtk_menu_bar.h"

#include <webkit2/webkit2.h>

#include "base/text.h"
#include "shell/app_core.h"
#include "shell/gtk_main_window.h"

namespace marglets::shell {
namespace {

// The name a standard item answers to in activate().
std::string_view standard_id(StandardItem item) {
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

// Rewrites an accelerator into GTK's syntax: "CmdOrCtrl+Shift+S" becomes "<Control><Shift>s". A
// modifier not listed here is dropped, and the key is kept.
std::string gtk_accelerator(std::string_view spec) {
  std::string out;
  while (true) {
    // Searching from index 1 leaves a leading plus alone. In "CmdOrCtrl++" the first pass cuts at
    // index 9, the rest is "+", no further plus is found, and the result is "<Control>plus".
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
  static const std::pair<std::string_view, std::string_view> names[] = {
      {",", "comma"}, {".", "period"}, {"+", "plus"}, {"-", "minus"}};
  for (const auto& [key, name] : names) {
    if (spec == key) return out + std::string(name);
  }
  std::string key(spec);
  // Only single characters are lowered; a key name such as "F5" must keep its case for GTK to know
  // it.
  if (key.size() == 1) key[0] = text::ascii_lower(key[0]);
  return out + key;
}

}  // namespace

Result<void> MenuBar::set(const std::vector<MenuItem>& bar, const AboutInfo& about) {
  // Fails before anything changes, so the earlier bar and about details stay as they were.
  if (window_.window() == nullptr) return fail("the main window does not exist");
  about_ = about;
  // Destroying the bar takes its items with it, so the pointers in the map must go too.
  if (bar_ != nullptr) gtk_widget_destroy(bar_);
  items_.clear();
  bar_ = gtk_menu_bar_new();
  for (const auto& top : bar) {
    // A menu bar holds only submenus at its top level; entries of other kinds are skipped.
    if (top.kind != MenuItem::Kind::Submenu) continue;
    GtkWidget* item = gtk_menu_item_new_with_label(top.text.c_str());
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), window_.accel_group());
    fill(menu, top.children);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar_), item);
  }
  // The view is packed from the box's end and expands; the bar goes in at the start without
  // expanding, so it sits above at its natural height.
  gtk_box_pack_start(window_.box(), bar_, FALSE, FALSE, 0);
  gtk_widget_show_all(bar_);
  return {};
}

// True means an item with this id was found and signalled, not that its action had an effect.
bool MenuBar::activate(std::string_view id) {
  auto it = items_.find(std::string(id));
  if (it == items_.end()) return false;
  gtk_menu_item_activate(GTK_MENU_ITEM(it->second));
  return true;
}

// Drops the pointers without destroying the widgets. Afterwards activate() finds nothing, and the
// next set() has no old bar to destroy.
void MenuBar::forget() {
  bar_ = nullptr;
  items_.clear();
}

void MenuBar::fill(GtkWidget* menu, const std::vector<MenuItem>& items) {
  // Starting as true also merges repeats: separator, A, separator, separator, B, separator comes
  // out as A, separator, B once the last one is removed below.
  bool last_was_separator = true;  // no separator at the top
  for (const auto& entry : items) {
    GtkWidget* widget = nullptr;
    switch (entry.kind) {
      case MenuItem::Kind::Separator:
        if (last_was_separator) continue;
        widget = gtk_separator_menu_item_new();
        break;
      case MenuItem::Kind::Custom:
        widget = gtk_menu_item_new_with_label(entry.text.c_str());
        connect_action(widget, entry.id, std::nullopt, entry.accelerator);
        // Assignment replaces an entry made earlier under this id, whether by a standard item or
        // another custom one. With the emplace() below, a custom item wins over a standard one in
        // either order.
        items_[entry.id] = widget;
        break;
      case MenuItem::Kind::Standard: {
        auto label = standard_label(entry.standard);
        // Skips the flag update below, so two separators with only omitted items between them
        // still count as neighbours.
        if (!label) continue;  // no counterpart on this platform
        widget = gtk_menu_item_new_with_label(label->first.c_str());
        connect_action(widget, {}, entry.standard, label->second);
        items_.emplace(std::string(standard_id(entry.standard)), widget);  // a custom id keeps its item
        break;
      }
      case MenuItem::Kind::Submenu: {
        widget = gtk_menu_item_new_with_label(entry.text.c_str());
        GtkWidget* sub = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(sub), window_.accel_group());
        fill(sub, entry.children);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
        break;
      }
    }
    last_was_separator = entry.kind == MenuItem::Kind::Separator;
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  // No separator at the bottom either.
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  // The loop cannot tell that a separator will be last, as the entries after it may all be
  // omitted, so the finished menu is checked instead.
  if (GList* last = g_list_last(children); last != nullptr && GTK_IS_SEPARATOR_MENU_ITEM(last->data)) {
    gtk_widget_destroy(GTK_WIDGET(last->data));
  }
  g_list_free(children);
}

// Text and key equivalent of a standard item; nullopt for the macOS-only ones.
std::optional<std::pair<std::string, std::string>> MenuBar::standard_label(StandardItem item) const {
  const std::string& name = core_.config.product_name;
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

// The Action belongs to the signal connection, whose destroy callback deletes it when the widget
// goes. It carries either a standard item or a custom id; activated() tells them apart by whether
// `standard` is set.
void MenuBar::connect_action(GtkWidget* widget, std::string id, std::optional<StandardItem> standard,
                             const std::string& accelerator) {
  auto* action = new Action{this, std::move(id), standard};
  g_signal_connect_data(
      widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
        auto* a = static_cast<Action*>(data);
        a->bar->activated(*a);
      }),
      action, [](gpointer data, GClosure*) { delete static_cast<Action*>(data); }, GConnectFlags{});
  // Comes after the signal is connected, so an item without a shortcut still works by click and
  // through activate().
  if (accelerator.empty()) return;
  guint key = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(gtk_accelerator(accelerator).c_str(), &key, &mods);
  // GTK gives key 0 for text it cannot parse; the item then stays usable but has no shortcut.
  if (key != 0) gtk_widget_add_accelerator(widget, "activate", window_.accel_group(), key, mods, GTK_ACCEL_VISIBLE);
}

void MenuBar::activated(const Action& action) {
  // Custom items go to the application's listener, if one is set. Standard items are handled below
  // and are not reported to it.
  if (!action.standard) {
    if (core_.menu_listener) core_.menu_listener(core_.handle(), action.id);
    return;
  }
  GtkWidget* window = window_.window();
  switch (*action.standard) {
    case StandardItem::About:
      show_about();
      break;
    case StandardItem::Quit:
      quit_();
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
      if (window != nullptr) gtk_window_iconify(GTK_WINDOW(window));
      break;
    case StandardItem::Zoom:
      // Works as a toggle: a maximized window goes back to its former size.
      if (window != nullptr) {
        if (gtk_window_is_maximized(GTK_WINDOW(window)))
          gtk_window_unmaximize(GTK_WINDOW(window));
        else
          gtk_window_maximize(GTK_WINDOW(window));
      }
      break;
    case StandardItem::CloseWindow:
      // Raises "delete-event" as the title bar's close button does, so the application can still
      // keep the window open; gtk_widget_destroy() would skip that question.
      if (window != nullptr) gtk_window_close(GTK_WINDOW(window));
      break;
    default:
      break;
  }
}

void MenuBar::editing(const char* command) {
  if (WebKitWebView* view = window_.view(); view != nullptr) webkit_web_view_execute_editing_command(view, command);
}

void MenuBar::show_about() {
  GtkWidget* dialog = gtk_about_dialog_new();
  GtkAboutDialog* about = GTK_ABOUT_DIALOG(dialog);
  gtk_about_dialog_set_program_name(about, about_.name.c_str());
  if (!about_.copyright.empty()) gtk_about_dialog_set_copyright(about, about_.copyright.c_str());
  if (!about_.website.empty()) gtk_about_dialog_set_website(about, about_.website.c_str());
  // With a null name GTK shows the default window icon as the logo.
  gtk_about_dialog_set_logo_icon_name(about, nullptr);
  if (GtkWidget* window = window_.window(); window != nullptr) {
    gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(window));
  }
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // Nothing here waits for the dialog: this returns once it is shown, and any response, closing
  // included, destroys it.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

}  // namespace marglets::shell
