#include "lib/test_commands.h"

#ifdef MARGLETS_TEST_HOOKS
#include <chrono>
#include <thread>
#endif

namespace marglets::lib {

void append_test_commands([[maybe_unused]] std::vector<core::Command>& table) {
#ifdef MARGLETS_TEST_HOOKS
  // Test builds only: a task that blocks, to show that other commands are not held up behind it.
  table.push_back(
      {"test_sleep", core::RunMode::Task, [](const shell::AppHandle&, const shell::InvokeRequest& req) -> Result<Json> {
         const auto ms = MARGLETS_TRY(shell::args::required<std::uint32_t>(req, "ms"));
         std::this_thread::sleep_for(std::chrono::milliseconds(ms));
         return Json(nullptr);
       }});
  // Activates a menu item through the toolkit, as a click would.
  table.push_back({"test_activate_menu", core::RunMode::Inline,
                   [](const shell::AppHandle& app, const shell::InvokeRequest& req) -> Result<Json> {
                     const auto id = MARGLETS_TRY(shell::args::required<std::string>(req, "id"));
                     if (!app.activate_menu_item(id)) return fail("no menu item " + id);
                     return Json(nullptr);
                   }});
#endif
}

}  // namespace marglets::lib
