/*
 * Lets the page write and read text on the desktop clipboard through GTK. handle answers a write
 * at once, while a read is answered later from a GTK callback, which needs its own hold on the
 * responder. Without a display both commands are rejected.
 */
#include "shell/plugins/clipboard/clipboard.h"

#include <gtk/gtk.h>

#include <utility>

namespace marglets::shell {
namespace {

constexpr const char* kNoDisplay = "the clipboard needs a display";

class ClipboardPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "clipboard-manager"; }

  bool handle(const AppHandle&, std::string_view command, InvokeRequest& req) override {
    if (command == "write_text") {
      auto text = args::required<std::string>(req, "text");
      if (!text) {
        req.responder->reject(text.error());
      } else if (GtkClipboard* clipboard = clipboard_or_null()) {
        // GTK copies the text, so the local string may go away afterwards. The length is given in
        // bytes.
        gtk_clipboard_set_text(clipboard, text->data(), static_cast<gint>(text->size()));
        // Hands the text to a clipboard manager, so it outlives the program.
        gtk_clipboard_store(clipboard);
        req.responder->resolve(nullptr);
      } else {
        req.responder->reject(kNoDisplay);
      }
      return true;
    }
    if (command == "read_text") {
      GtkClipboard* clipboard = clipboard_or_null();
      if (clipboard == nullptr) {
        req.responder->reject(kNoDisplay);
        return true;
      }
      // Another program may own the clipboard: ask, and answer when it replies.
      gtk_clipboard_request_text(
          clipboard,
          [](GtkClipboard*, const gchar* text, gpointer data) {
            // Takes over the heap copy of the shared pointer made for this request and frees it
            // after the answer. That copy keeps the responder alive once handle has returned.
            std::unique_ptr<std::shared_ptr<Responder>> responder(static_cast<std::shared_ptr<Responder>*>(data));
            (*responder)->resolve(text != nullptr ? Json(text) : Json(nullptr));
          },
          new std::shared_ptr<Responder>(req.responder));
      // The command counts as handled although its answer is still to come.
      return true;
    }
    return false;
  }

 private:
  // The clipboard belongs to GTK and must not be released by the caller.
  static GtkClipboard* clipboard_or_null() {
    GdkDisplay* display = gdk_display_get_default();
    return display != nullptr ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
  }
};

}  // namespace

std::unique_ptr<Plugin> clipboard_plugin() {
  return std::make_unique<ClipboardPlugin>();
}

}  // namespace marglets::shell
