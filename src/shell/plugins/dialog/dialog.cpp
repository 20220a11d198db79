/*
 * Shows message, confirm, open and save dialogs for the page, and choice and save dialogs for the
 * program itself. A command is first parsed into a MessageRequest or FileRequest, then shown as a
 * GTK dialog that does not block: present connects a callback, and the answer goes to the
 * responder or to `done` when the user responds. A dialog that is destroyed without a response
 * still answers, as a cancel. In test builds scripted_answer is asked first and can replace the
 * window with a line from a file. Without a display no widget is created, and the request fails or
 * counts as declined.
 */
#include "shell/plugins/dialog/dialog.h"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <system_error>
#include <utility>

#include "base/text.h"
#include "shell/gtk_internal.h"
#include "shell/log.h"

namespace marglets::shell {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNoDisplay = "dialogs need a display";

enum class FileMode { Open, OpenFolder, Save };

// parse_file_request leaves `multiple` false for a save, and it always fills in a title.
struct FileRequest {
  FileMode mode = FileMode::Open;
  std::string title;
  std::vector<DialogFilter> filters;
  bool multiple = false;
  std::optional<std::string> default_path;
};

struct MessageRequest {
  // Serves the test description only; the window itself depends on `kind` and `ok_cancel`.
  std::string dialog;  // "message" or "confirm"
  std::string message;
  std::string title;
  std::string kind = "info";
  bool ok_cancel = false;
};

// Null, one path, or an array of paths; an error when the dialog could not be shown.
using FileDone = std::function<void(Result<Json>)>;

#ifdef MARGLETS_TEST_HOOKS
// Test builds: with MARGLETS_TEST_DIALOG_ANSWERS set, no window opens; each dialog takes the first
// line of that file as the user's answer and logs what it would have shown.

Json optional_json(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json filters_json(const std::vector<DialogFilter>& filters) {
  // Starts as an array so that no filters are logged as [] and not as null.
  Json out = Json::array();
  for (const auto& f : filters) out.push_back({{"name", f.name}, {"extensions", f.extensions}});
  return out;
}

Json describe(const MessageRequest& r) {
  return {{"dialog", r.dialog},
          {"title", r.title},
          {"message", r.message},
          {"kind", r.kind},
          {"buttons", r.ok_cancel ? "OkCancel" : "Ok"}};
}

Json describe(const FileRequest& r) {
  // A save has no `multiple` or `directory`, so its description leaves them out.
  if (r.mode == FileMode::Save) {
    return {{"dialog", "save"},
            {"title", r.title},
            {"filters", filters_json(r.filters)},
            {"defaultPath", optional_json(r.default_path)}};
  }
  return {{"dialog", "open"},
          {"title", r.title},
          {"filters", filters_json(r.filters)},
          {"multiple", r.multiple},
          {"directory", r.mode == FileMode::OpenFolder},
          {"defaultPath", optional_json(r.default_path)}};
}

// nullopt when the queue is not in use.
std::optional<Result<Json>> scripted_answer(const Json& request) {
  const char* queue = std::getenv("MARGLETS_TEST_DIALOG_ANSWERS");
  // The outer optional says whether the queue is in use, the inner Result what the dialog
  // answered. Callers open a real window only for nullopt.
  if (queue == nullptr || *queue == '\0') return std::nullopt;
  // Logged before the answer is taken, so a dialog appears in the log even when its answer turns
  // out to be unusable.
  if (const char* log = std::getenv("MARGLETS_TEST_DIALOG_LOG"); log != nullptr && *log != '\0') {
    std::ofstream(log, std::ios::app) << request.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
  }
  std::string text;
  {
    // The block closes the file before it is opened again for writing below.
    std::ifstream in(queue, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const auto newline = text.find('\n');
  // Without a newline the position is npos and substr takes the whole text, so a last line without
  // an ending still works.
  std::string line = text.substr(0, newline);
  // Writes back everything behind the first line: with the lines `true` and `null`, this call
  // takes `true` and the next dialog finds `null`. An empty file is left as it is, and its dialog
  // counts as cancelled.
  if (!text.empty()) {
    std::ofstream(queue, std::ios::binary | std::ios::trunc)
        << (newline == std::string::npos ? std::string() : text.substr(newline + 1));
  }
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  if (line.find_first_not_of(" \t") == std::string::npos) return Result<Json>(Json(nullptr));  // cancel
  Json answer = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (answer.is_discarded()) return Result<Json>(fail(fmt::format("dialog answer queue: not JSON: {}", line)));
  return Result<Json>(std::move(answer));
}
#endif

// ---- GTK dialogs ----

// Lives as long as the dialog; a dialog destroyed without a response (its parent went) still answers.
struct DialogContext {
  // Called once for each dialog. The widget is null when the dialog was destroyed without a
  // response, so a callback must check it before reading from it.
  std::function<void(GtkWidget* dialog, gint response)> on_response;
  bool answered = false;
};

void on_dialog_response(GtkWidget* dialog, gint response, gpointer data) {
  auto* ctx = static_cast<DialogContext*>(data);
  if (!ctx->answered) {
    // Set before the callback and the destroy below, because the cleanup in present answers again
    // for a context that is not marked as answered.
    ctx->answered = true;
    ctx->on_response(dialog, response);
  }
  // Destroying the dialog drops the signal connection and with it the context, so `ctx` must not
  // be used after this. The callback has read what it needs from the widget by now.
  gtk_widget_destroy(dialog);
}

// Returns at once, without waiting for the user. The signal connection owns the context: its
// cleanup function runs when the connection goes away, frees the context and, if no response came,
// reports GTK_RESPONSE_NONE.
void present(GtkWidget* dialog, std::function<void(GtkWidget*, gint)> on_response) {
  auto* ctx = new DialogContext{std::move(on_response)};
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(on_dialog_response), ctx,
      [](gpointer data, GClosure*) {
        std::unique_ptr<DialogContext> owned(static_cast<DialogContext*>(data));
        if (!owned->answered) owned->on_response(nullptr, GTK_RESPONSE_NONE);
      },
      GConnectFlags{});
  gtk_window_present(GTK_WINDOW(dialog));
}

void show_message(const AppHandle& app, const MessageRequest& r, std::function<void(bool ok)> done) {
  // Stays in force for "info", the only other kind that parse_message_request lets through.
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (r.kind == "warning") type = GTK_MESSAGE_WARNING;
  if (r.kind == "error") type = GTK_MESSAGE_ERROR;
  // The message is passed as an argument to "%s" and not as the format, so a text such as "100%
  // done" is shown as written.
  GtkWidget* dialog =
      gtk_message_dialog_new(gtk_window_of(app), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             type, r.ok_cancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", r.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), r.title.c_str());
  // Only the OK button gives true; Cancel, closing the window and losing the parent window all
  // give false.
  present(dialog, [done = std::move(done)](GtkWidget*, gint response) { done(response == GTK_RESPONSE_OK); });
}

// "*.[mM][pP]3": GTK 3 patterns are case sensitive, file names on disk are not consistently cased.
std::string extension_pattern(std::string_view ext) {
  while (ext.starts_with('.')) ext.remove_prefix(1);
  // No extension, or "*", stands for all files.
  if (ext.empty() || ext == "*") return "*";
  std::string out = "*.";
  for (char c : ext) {
    // Only characters with two cases need a bracket pair. "tar.gz" becomes
    // "*.[tT][aA][rR].[gG][zZ]", with the inner dot copied as it is.
    if (text::ascii_lower(c) != text::ascii_upper(c)) {
      out += '[';
      out += text::ascii_lower(c);
      out += text::ascii_upper(c);
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

// Applies as much of the path as exists and fails silently, since a bad default should not keep
// the dialog from opening. A relative path is taken from the working directory.
void apply_default_path(GtkFileChooser* chooser, FileMode mode, const std::string& text) {
  std::error_code ec;
  fs::path path = fs::absolute(fs::path(text), ec);
  if (ec) return;
  // An existing folder is opened itself, and a save then gets no suggested name.
  if (fs::is_directory(path, ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  // For "/music/take1.wav" this opens /music, whether or not the file exists. If the folder is
  // missing too, the chooser keeps its own starting place.
  if (fs::is_directory(path.parent_path(), ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
  }
  // A path that ends in a slash has no file name to suggest or select.
  if (!path.has_filename()) return;
  // A name to save under need not exist yet, but only an existing file can be selected for
  // opening.
  if (mode == FileMode::Save) {
    gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
  } else if (fs::exists(path, ec)) {
    gtk_file_chooser_select_filename(chooser, path.c_str());
  }
}

std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> out;
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* it = names; it != nullptr; it = it->next) out.emplace_back(static_cast<const char*>(it->data));
  // The caller owns both the list and the strings in it, so the paths are copied out before
  // everything is freed. An empty list is null, which the loop and this call accept.
  g_slist_free_full(names, g_free);
  return out;
}

void show_file_chooser(const AppHandle& app, const FileRequest& r, FileDone done) {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* accept = "_Open";
  if (r.mode == FileMode::OpenFolder) {
    action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    accept = "_Select";
  } else if (r.mode == FileMode::Save) {
    action = GTK_FILE_CHOOSER_ACTION_SAVE;
    accept = "_Save";
  }
  // The buttons are pairs of label and response, and the null pointer ends the list.
  GtkWidget* dialog = gtk_file_chooser_dialog_new(r.title.c_str(), gtk_window_of(app), action, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  // The answer consists of file paths, so places that have no local path are kept out.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (r.mode == FileMode::Save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // Setting this for a save makes no sense to GTK, which allows several files only when opening or
  // selecting folders.
  if (r.mode != FileMode::Save) gtk_file_chooser_set_select_multiple(chooser, r.multiple ? TRUE : FALSE);
  // File filters would hide the folders a folder chooser is for.
  if (r.mode != FileMode::OpenFolder) {
    for (const auto& f : r.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      // The patterns of one filter are alternatives: a file is shown when it matches any of them.
      for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, extension_pattern(ext).c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
  }
  if (r.default_path) apply_default_path(chooser, r.mode, *r.default_path);

  // Decided by the request and not by the number of files, so a page that asked for several gets
  // an array even when one was chosen.
  const bool as_array = r.multiple && r.mode != FileMode::Save;
  present(dialog, [done = std::move(done), as_array](GtkWidget* widget, gint response) {
    // The null test covers a dialog that is already gone; reading the chosen files needs the live
    // widget. Every response other than accept is a cancel and answers null.
    if (widget == nullptr || response != GTK_RESPONSE_ACCEPT) return done(Json(nullptr));
    auto paths = chosen_paths(GTK_FILE_CHOOSER(widget));
    if (paths.empty()) return done(Json(nullptr));
    if (as_array) return done(Json(paths));
    done(Json(paths.front()));
  });
}

// ---- requests ----

void message_dialog(const AppHandle& app, const MessageRequest& r, std::shared_ptr<Responder> responder) {
  // Copied because the callback below runs after the request `r` is gone.
  const bool ok_cancel = r.ok_cancel;
#ifdef MARGLETS_TEST_HOOKS
  if (auto scripted = scripted_answer(describe(r))) {
    // The test file held something that is not JSON; the page gets that as an error and no window
    // opens.
    if (!*scripted) return responder->reject(scripted->error());
    // Answers as the real dialog would: a choice for OK/Cancel (cancel unless `true`), else null.
    const bool ok = (*scripted)->is_boolean() && (*scripted)->get<bool>();
    return responder->resolve(ok_cancel ? Json(ok) : Json(nullptr));
  }
#endif
  // GTK cannot create widgets without a display, so this has to come before show_message.
  if (gdk_display_get_default() == nullptr) return responder->reject(kNoDisplay);
  show_message(app, r, [responder, ok_cancel](bool ok) { responder->resolve(ok_cancel ? Json(ok) : Json(nullptr)); });
}

// `done` may run before this returns, with a scripted answer or without a display, or later from
// the dialog. Callers must cope with both orders.
void choose_files(const AppHandle& app, const FileRequest& r, FileDone done) {
#ifdef MARGLETS_TEST_HOOKS
  if (auto scripted = scripted_answer(describe(r))) return done(std::move(*scripted));
#endif
  if (gdk_display_get_default() == nullptr) return done(fail(kNoDisplay));
  show_file_chooser(app, r, std::move(done));
}

std::string bad_option(std::string_view command, std::string_view problem) {
  return args::invalid_args("options", command, problem);
}

Result<std::vector<DialogFilter>> parse_filters(const Json& value, std::string_view command) {
  std::vector<DialogFilter> out;
  // Missing filters arrive here as null, because the caller uses that as the default, and mean no
  // restriction.
  if (value.is_null()) return out;
  if (!value.is_array()) return fail(bad_option(command, "filters: expected a sequence"));
  for (const auto& item : value) {
    // A missing name becomes an empty text and is accepted, while missing extensions become null
    // and are refused by the check below. An item that is no object gives null for both and gets
    // the same error.
    const Json name = item.is_object() ? item.value("name", Json("")) : Json();
    const Json exts = item.is_object() ? item.value("extensions", Json()) : Json();
    if (!name.is_string() || !exts.is_array()) {
      return fail(bad_option(command, "filters: expected {name, extensions: [string]}"));
    }
    DialogFilter filter{name.get<std::string>(), {}};
    for (const auto& ext : exts) {
      if (!ext.is_string()) return fail(bad_option(command, "filters: extensions must be strings"));
      filter.extensions.push_back(ext.get<std::string>());
    }
    out.push_back(std::move(filter));
  }
  return out;
}

// A missing key and an explicit null both mean "not given"; a value of the wrong type is an error
// and not a silent default.
template <class T>
Result<std::optional<T>> option(const Json& options, std::string_view key, std::string_view command) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return std::optional<T>{};
  auto value = args::convert<T>(*it, "options", command);
  if (!value) return fail(std::move(value).error());
  return std::optional<T>(std::move(*value));
}

Result<FileRequest> parse_file_request(const InvokeRequest& req, bool save) {
  const auto given = MARGLETS_TRY(args::optional<Json>(req, "options"));
  const Json options = given.value_or(Json::object());
  if (!options.is_object()) return fail(bad_option(req.command, "expected a map"));
  FileRequest r;
  // Stays in force for a save, which does not look at `directory` and `multiple` at all, so even
  // wrong values there cause no error.
  r.mode = FileMode::Save;
  if (!save) {
    const bool directory = MARGLETS_TRY(option<bool>(options, "directory", req.command)).value_or(false);
    r.mode = directory ? FileMode::OpenFolder : FileMode::Open;
    r.multiple = MARGLETS_TRY(option<bool>(options, "multiple", req.command)).value_or(false);
  }
  r.filters = MARGLETS_TRY(parse_filters(options.value("filters", Json(nullptr)), req.command));
  r.default_path = MARGLETS_TRY(option<std::string>(options, "defaultPath", req.command));
  const auto title = MARGLETS_TRY(option<std::string>(options, "title", req.command));
  // Chosen only after the mode and `multiple` are known, since both affect the wording: a folder
  // request with `multiple` gets "Select Folders".
  const char* fallback = r.mode == FileMode::Save         ? "Save File"
                         : r.mode == FileMode::OpenFolder ? (r.multiple ? "Select Folders" : "Select Folder")
                         : r.multiple                     ? "Open Files"
                                                          : "Open File";
  r.title = title.value_or(fallback);
  return r;
}

// One of `allowed` under `key`, or `fallback` when absent.
Result<std::string> choice(const InvokeRequest& req, std::string_view key, std::string_view fallback,
                           std::initializer_list<std::string_view> allowed) {
  auto value = args::optional<std::string>(req, key);
  if (!value) return fail(std::move(value).error());
  // The argument was read correctly but not given; errors have been returned above.
  if (!*value) return std::string(fallback);
  if (std::ranges::find(allowed, **value) != allowed.end()) return **value;
  std::string expected;
  // Builds the list for the error text, with a comma before each entry but the first: `info`,
  // `warning`, `error`.
  for (auto a : allowed) expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", a);
  return fail(
      args::invalid_args(key, req.command, fmt::format("unknown variant `{}`, expected one of {}", **value, expected)));
}

Result<MessageRequest> parse_message_request(const AppHandle& app, const InvokeRequest& req, bool confirm) {
  MessageRequest r;
  r.dialog = confirm ? "confirm" : "message";
  r.message = MARGLETS_TRY(args::required<std::string>(req, "message"));
  // An untitled message carries the product name, so the user can see which program is asking.
  r.title = MARGLETS_TRY(args::optional<std::string>(req, "title")).value_or(app.config().product_name);
  r.kind = MARGLETS_TRY(choice(req, "kind", "info", {"info", "warning", "error"}));
  // For confirm the right side is not evaluated, so a `buttons` argument is neither used nor
  // checked.
  r.ok_cancel = confirm || MARGLETS_TRY(choice(req, "buttons", "Ok", {"Ok", "OkCancel"})) == "OkCancel";
  return r;
}

// alert() answers at once and drops failures, as the browser's does; confirm() can only be a
// promise here. The page's grant has `message` but not `confirm`, so both go through `message`.
constexpr std::string_view kInitScript = R"JS((() => {
  const ipc = window.__MARGLETS_IPC__;
  if (!ipc) return;
  const text = (m) => (m === undefined ? '' : String(m));
  window.alert = (m) => {
    try {
      Promise.resolve(ipc.invoke('plugin:dialog|message', { message: text(m) })).catch(() => {});
    } catch (_) {}
  };
  window.confirm = (m) => ipc.invoke('plugin:dialog|message', { message: text(m), buttons: 'OkCancel' });
})();)JS";

// The paths in an open dialog's answer: one text or an array of them.
std::vector<std::string> answered_paths(const Json& answer) {
  // A cancelled dialog answers null and gives an empty list. Array items that are not text are
  // skipped.
  std::vector<std::string> out;
  if (answer.is_string()) out.push_back(answer.get<std::string>());
  if (answer.is_array()) {
    for (const auto& item : answer) {
      if (item.is_string()) out.push_back(item.get<std::string>());
    }
  }
  return out;
}

// Turns commands into requests and passes their answers on. Parse errors are rejected here before
// anything is shown.
class DialogPlugin final : public Plugin {
 public:
  explicit DialogPlugin(ChosenPathsHook on_chosen) : on_chosen_(std::move(on_chosen)) {}

  std::string_view name() const override { return "dialog"; }
  std::string init_script() const override { return std::string(kInitScript); }

  bool handle(const AppHandle& app, std::string_view command, InvokeRequest& req) override {
    if (command == "message" || command == "confirm") {
      auto r = parse_message_request(app, req, command == "confirm");
      if (!r)
        req.responder->reject(r.error());
      else
        message_dialog(app, *r, req.responder);
      return true;
    }
    if (command == "open" || command == "save") {
      auto r = parse_file_request(req, command == "save");
      if (!r) {
        req.responder->reject(r.error());
      } else {
        const bool open = command == "open";
        // Everything is captured by value, because the user may answer long after handle has
        // returned and `req` is gone.
        choose_files(app, *r, [app, open, on_chosen = on_chosen_, responder = req.responder](Result<Json> answer) {
          // Runs before the page gets the answer, so the hook has finished by the time the page
          // can use the paths. It is skipped for saves and failed dialogs, and a cancelled open
          // passes it an empty list.
          if (open && answer && on_chosen) on_chosen(app, answered_paths(*answer));
          responder->answer(std::move(answer));
        });
      }
      return true;
    }
    return false;
  }

 private:
  // May be empty, which handle tests before calling it.
  ChosenPathsHook on_chosen_;
};

}  // namespace

std::unique_ptr<Plugin> dialog_plugin(ChosenPathsHook on_chosen) {
  return std::make_unique<DialogPlugin>(std::move(on_chosen));
}

// Asks the user to accept or cancel and passes the decision to `done` exactly once, after this
// call has returned.
void show_choice_dialog(const AppHandle& app, ChoiceDialogOptions options, std::function<void(bool accepted)> done) {
#ifdef MARGLETS_TEST_HOOKS
  const Json described{{"dialog", "choice"},
                       {"title", options.title},
                       {"message", options.message},
                       {"detail", options.detail},
                       {"buttons", Json::array({options.accept, options.cancel})}};
  if (auto scripted = scripted_answer(described)) {
    // `true` takes the accepting button; anything else, like closing the dialog, does not.
    const bool accepted = *scripted && (*scripted)->is_boolean() && (*scripted)->get<bool>();
    // Posted and not called directly, so the caller sees the same order as with a real window.
    app.runtime().post_to_main([done = std::move(done), accepted] { done(accepted); });
    return;
  }
#endif
  // Nobody can be asked, so the question goes to the log and counts as declined.
  if (gdk_display_get_default() == nullptr) {
    log::warn("marglets::dialog", "{}: {}", kNoDisplay, options.message);
    app.runtime().post_to_main([done = std::move(done)] { done(false); });
    return;
  }
  GtkWidget* dialog =
      gtk_message_dialog_new(gtk_window_of(app), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", options.message.c_str());
  if (!options.detail.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", options.detail.c_str());
  }
  // Accept and cancel have their own response codes, so the final test does not depend on the
  // labels or the order of the buttons.
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), options.cancel.c_str(), GTK_RESPONSE_CANCEL, options.accept.c_str(),
                         GTK_RESPONSE_ACCEPT, nullptr);
  // Enter keeps the program and its unsaved work.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
  // Closing the window or destroying its parent gives another response code and so counts as not
  // accepted.
  present(dialog, [done = std::move(done)](GtkWidget*, gint response) { done(response == GTK_RESPONSE_ACCEPT); });
}

// Uses the same path as the page's save command, but `done` gets a path or nothing, and the chosen
// paths hook is not called.
void show_save_dialog(const AppHandle& app, SaveDialogOptions options,
                      std::function<void(std::optional<std::filesystem::path>)> done) {
  FileRequest r;
  r.mode = FileMode::Save;
  r.title = options.title.value_or("Save File");
  r.filters = std::move(options.filters);
  if (options.default_path) r.default_path = options.default_path->string();
  // Always answers later on the main thread, never inside this call, however the answer was found.
  choose_files(app, r, [app, done = std::move(done)](Result<Json> answer) {
    std::optional<fs::path> path;
    // A failure and a cancel both reach the caller as no path; only the failure leaves a trace in
    // the log.
    if (!answer)
      log::warn("marglets::dialog", "save dialog failed: {}", answer.error());
    else if (answer->is_string())
      path = fs::path(answer->get<std::string>());
    // `done` is copied here because the enclosing lambda is not mutable and its captures cannot be
    // moved from.
    app.runtime().post_to_main([done, path = std::move(path)] { done(path); });
  });
}

}  // namespace marglets::shell
