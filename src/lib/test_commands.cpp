#include "lib/test_commands.h"

#ifdef MARGLETS_TEST_HOOKS
#include <chrono>
#include <cstdlib>
#include <thread>
#endif

namespace marglets::lib {

#ifdef MARGLETS_TEST_HOOKS
namespace {

// The model catalogue changes a test run asks for, read once when the command table is built (at start). Only
// the environment feeds it, never the data folder or the settings; its URLs still meet the download allow-list.
Result<Json> read_catalogue_override() {
  const char* text = std::getenv("MARGLETS_TEST_CATALOGUE");
  if (text == nullptr || *text == '\0') return Json(nullptr);
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return fail("MARGLETS_TEST_CATALOGUE is not a JSON object");
  return parsed;
}

}  // namespace
#endif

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
  // The catalogue override of this run (null without one); the page applies it before its first render.
  table.push_back({"test_catalogue_override", core::RunMode::Inline,
                   [override_json = read_catalogue_override()](const shell::AppHandle&, const shell::InvokeRequest&) {
                     return override_json;
                   }});
#endif
}

}  // namespace marglets::lib
