#pragma once
// For tests that need GTK on a display: they skip without one, unless MARGLETS_TEST_REQUIRE_DISPLAY
// says a display was provided (then its absence is a failure).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "shell/headless.h"

namespace marglets::testing {

inline bool have_display() {
  static const bool ok = [] {
    // File choosers remember their state in settings; the user's must stay untouched.
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    return gtk_init_check(nullptr, nullptr) != FALSE;
  }();
  return ok;
}

#define REQUIRE_DISPLAY()                                                                  \
  do {                                                                                     \
    if (!::marglets::testing::have_display()) {                                            \
      if (std::getenv("MARGLETS_TEST_REQUIRE_DISPLAY") != nullptr) FAIL() << "no display"; \
      GTEST_SKIP() << "no display";                                                        \
    }                                                                                      \
  } while (false)

inline void run_pending_gtk_events() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Like HeadlessApp::wait, but lets GTK run meanwhile (dialog and clipboard answers come through it).
inline std::pair<bool, Json> wait_with_gtk(shell::HeadlessApp& app,
                                           const std::shared_ptr<shell::HeadlessApp::Pending>& pending) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    run_pending_gtk_events();
    app.pump();
    {
      std::lock_guard lock(pending->mutex);
      if (pending->done) return {pending->ok, pending->value};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return {false, "test: no answer in time"};
}

inline std::pair<bool, Json> invoke_with_gtk(shell::HeadlessApp& app, const std::string& command, Json args) {
  return wait_with_gtk(app, app.start(command, std::move(args)));
}

}  // namespace marglets::testing
