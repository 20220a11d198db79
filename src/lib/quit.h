#pragma once
// A quit waits, briefly, for the page to write what it holds, and asks first when a note could not be
// written.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/command.h"
#include "shell/app.h"
#include "shell/plugins/dialog/dialog.h"

namespace marglets::lib {

// The page's event for a quit; its payload is {id}. The page answers with app_quit_ready.
inline constexpr std::string_view kQuitRequestedEvent = "app:quit-requested";
// How long a quit waits for the page's answer.
inline constexpr auto kQuitSaveLimit = std::chrono::seconds(2);

// The round trip of one quit with the page. Used from the main thread and runtime tasks; `mutex_`
// guards every field.
class QuitHandshake {
 public:
  // A new round; an answer to an earlier one no longer counts.
  std::uint64_t begin();
  // The page's answer: the titles of the entries whose notes are still unsaved.
  void answer(std::uint64_t id, std::vector<std::string> unsaved);
  // The answer of round `id`, or nullopt when none came within `limit`.
  std::optional<std::vector<std::string>> wait(std::uint64_t id, std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable answered_;
  std::uint64_t round_ = 0;
  std::optional<std::vector<std::string>> answer_;
};

// The question asked when notes are unsaved at a quit.
shell::ChoiceDialogOptions unsaved_notes_question(const std::string& product_name,
                                                  const std::vector<std::string>& titles);

// The program's quit handler: asks the page to write what it holds, waits for it (bounded), and asks the
// user when something stayed unsaved.
void on_quit_request(const shell::AppHandle& app, bool may_ask, std::function<void(bool proceed)> decide);

// app_quit_ready {id, unsaved: [title]}.
void append_quit_commands(std::vector<core::Command>& table);

}  // namespace marglets::lib
