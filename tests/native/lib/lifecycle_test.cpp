/*
 * Feeds run and window events to the program's handlers and watches the model server's status
 * event. No server is started, so the idle event shows that the stop is announced regardless.
 */
#include <gtest/gtest.h>

#include "lib/app_fixture.h"

namespace marglets::lib {
namespace {

const Json kIdle = {{"status", "idle"}, {"url", nullptr}, {"modelFile", nullptr}, {"error", nullptr}};

TEST(Lifecycle, ExitStopsTheModelServerAndEmitsIdleOnceEvenWithNoServer) {
  auto app = testing::make_lib_app();
  app->listen("local-llm:status-changed");
  on_run_event(app->handle(), {shell::RunEventKind::Ready});
  EXPECT_TRUE(app->events().empty());
  on_run_event(app->handle(), {shell::RunEventKind::Exit});
  auto events = app->events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].second.dump(), kIdle.dump());  // key order is part of the payload
}

TEST(Lifecycle, DestroyingAWindowStopsTheServerInTheBackground) {
  auto app = testing::make_lib_app();
  app->listen("local-llm:status-changed");
  on_window_event(app->handle(), {"main", shell::WindowEventKind::CloseRequested});
  on_window_event(app->handle(), {"main", shell::WindowEventKind::Focused});
  app->close_window("main");
  // The stop runs in the background, so the event is polled for up to 200 times 10 ms, about two
  // seconds.
  for (int i = 0; i < 200 && app->events().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto events = app->events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].first, "local-llm:status-changed");
}

}  // namespace
}  // namespace marglets::lib
