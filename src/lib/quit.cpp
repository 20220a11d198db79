/*
 * Runs the exchange with the page that precedes a quit. on_quit_request opens a numbered round,
 * emits its id and waits in a runtime task; the page's app_quit_ready command brings the id back
 * with the unsaved titles and wakes that task. No answer or an empty list lets the quit go on,
 * while titles lead to a question if asking is allowed. The round number ties an answer to its
 * quit, so begin() must come before the event is emitted.
 */
#include "lib/quit.h"

#include <fmt/format.h>

#include <utility>

#include "shell/log.h"

namespace marglets::lib {

std::uint64_t QuitHandshake::begin() {
  std::lock_guard lock(mutex_);
  answer_.reset();
  return ++round_;
}

void QuitHandshake::answer(std::uint64_t id, std::vector<std::string> unsaved) {
  {
    std::lock_guard lock(mutex_);
    // A late answer must not overwrite the state of the round that replaced its own.
    if (id != round_) return;
    answer_ = std::move(unsaved);
  }
  answered_.notify_all();
}

std::optional<std::vector<std::string>> QuitHandshake::wait(std::uint64_t id, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The condition is tested before sleeping, so an answer that arrives between begin() and this
  // call is not missed.
  answered_.wait_for(lock, limit, [&] { return round_ != id || answer_.has_value(); });
  if (round_ != id) return std::nullopt;
  // Still nullopt after a timeout. An empty list is a different result: the page answered and
  // nothing is unsaved.
  return answer_;
}

shell::ChoiceDialogOptions unsaved_notes_question(const std::string& product_name,
                                                  const std::vector<std::string>& titles) {
  std::string names;
  for (const auto& title : titles) {
    // The separator depends on what is already joined: the titles "A" and "" give “A”, “Untitled”.
    names += fmt::format("{}\u201c{}\u201d", names.empty() ? "" : ", ", title.empty() ? "Untitled" : title);
  }
  const bool one = titles.size() == 1;
  return {
      .title = product_name,
      .message = fmt::format("The note of {} could not be saved.", names),
      .detail =
          one ? "If you quit now, its latest changes are lost." : "If you quit now, their latest changes are lost.",
      .accept = "Quit anyway",
      .cancel = "Cancel",
  };
}

// `decide` may be called before this returns or later from a runtime task, so it must not count on
// the caller's thread or stack.
void on_quit_request(const shell::AppHandle& app, bool may_ask, std::function<void(bool proceed)> decide) {
  // A page that does not listen (not loaded, or gone) has nothing to write.
  auto* handshake = app.states().try_get<QuitHandshake>();
  if (handshake == nullptr || !app.has_listener(kQuitRequestedEvent)) return decide(true);
  const auto id = handshake->begin();
  app.emit(kQuitRequestedEvent, Json{{"id", id}});
  // wait() blocks for up to the limit, so it runs in a task and not in the caller.
  app.runtime().spawn([app, handshake, id, may_ask, decide = std::move(decide)] {
    const auto unsaved = handshake->wait(id, kQuitSaveLimit);
    if (!unsaved) {
      shell::log::warn("marglets_lib::quit", "The page did not settle its notes within {} s; quitting",
                       kQuitSaveLimit.count());
      return decide(true);
    }
    if (unsaved->empty()) return decide(true);
    if (!may_ask) {
      shell::log::warn("marglets_lib::quit", "Quitting with {} unsaved note(s)", unsaved->size());
      return decide(true);
    }
    // The dialog is shown from the main thread, and `decide` goes along to receive the user's
    // choice.
    app.runtime().post_to_main([app, titles = *unsaved, decide] {
      shell::show_choice_dialog(app, unsaved_notes_question(app.config().product_name, titles), decide);
    });
  });
}

void append_quit_commands(std::vector<core::Command>& table) {
  table.push_back({"app_quit_ready", core::RunMode::Inline,
                   [](const shell::AppHandle& app, const shell::InvokeRequest& req) -> Result<Json> {
                     const auto id = MARGLETS_TRY(shell::args::required<std::uint64_t>(req, "id"));
                     const auto list = MARGLETS_TRY(shell::args::required<Json>(req, "unsaved"));
                     // The whole list is checked before the handshake sees it: a malformed answer
                     // fails the command and leaves the round waiting.
                     if (!list.is_array()) return fail("unsaved: expected a list of titles");
                     std::vector<std::string> titles;
                     for (const auto& title : list) {
                       if (!title.is_string()) return fail("unsaved: expected a list of titles");
                       titles.push_back(title.get<std::string>());
                     }
                     if (auto* handshake = app.states().try_get<QuitHandshake>()) {
                       handshake->answer(id, std::move(titles));
                     }
                     // The page gets null even when its id was outdated and the answer was
                     // dropped.
                     return Json(nullptr);
                   }});
}

}  // namespace marglets::lib
