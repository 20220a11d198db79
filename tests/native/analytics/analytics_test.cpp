// The usage-analytics plugin against a local collector.
#include "shell/plugins/analytics/analytics.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <memory>
#include <thread>

#include "https/https_server.h"
#include "plugins/plugins_fixture.h"
#include "shell/app_core.h"
#include "shell/headless.h"
#include "support/log_capture.h"

namespace marglets::shell {
namespace {

namespace fs = std::filesystem;
using namespace marglets::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kKey = "A-SH-8173920561";
constexpr const char* kEvents = "/api/v0/events";

// Runs a headless app with the plugin against a collector on this machine. Each test calls start
// itself, because host, key and flush interval differ between cases.
class Analytics : public ::testing::Test {
 protected:
  void start(std::optional<std::string> host, std::chrono::milliseconds flush = 50ms, std::string key = kKey) {
    AnalyticsOptions options;
    options.app_key = std::move(key);
    options.host = std::move(host);
    // The short default lets the timer deliver events while a test polls. An hour rules the timer
    // out, so whatever arrives was sent by the exit.
    options.flush_interval = flush;
    options.ca_file = server_.ca_file().string();
    Builder builder(std::make_shared<Runtime>(2));
    builder.plugin(analytics_plugin(std::move(options)));
    AppConfig config = plugin_test_config();
    config.version = "1.27.1";
    config.grant = page_grant();
    app_ = builder.build_headless(std::move(config));
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on with an
    // app that did not start properly.
    ASSERT_EQ(app_->run({}), 0);
  }

  std::pair<bool, Json> track(const std::string& name, Json props) {
    return app_->invoke("plugin:analytics|track_event", Json{{"name", name}, {"props", std::move(props)}});
  }

  // The events the collector got, in order.
  std::vector<Json> received() {
    std::vector<Json> events;
    for (const auto& r : server_.requests()) {
      if (r.path != kEvents) continue;
      // Each request body is a JSON array of events. Flattening the arrays makes the result the
      // same whether two events came in one request or in two.
      for (auto& e : Json::parse(r.body)) events.push_back(std::move(e));
    }
    return events;
  }

  // Running out of time is no failure here: the events so far are returned, so the caller must
  // check the count before indexing.
  std::vector<Json> wait_for(std::size_t count, std::chrono::milliseconds limit = 10s) {
    const auto deadline = Clock::now() + limit;
    while (received().size() < count && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    return received();
  }

  void exit_app() { app_->handle().core().run_event(RunEvent{RunEventKind::Exit}); }

  // The order matters: the server keeps its certificates in this folder, and members are destroyed
  // in reverse, so the app goes first, then the server, then the folder.
  TempDir dir_{"marglets-analytics"};
  HttpsServer server_{dir_.path() / "pki"};
  std::unique_ptr<HeadlessApp> app_;
};

TEST_F(Analytics, PostsEventsWithTheKeyAndNothingThatNamesTheMachineOrUser) {
  server_.set_route(kEvents, {});
  start(server_.url("") + "/");  // a trailing slash on the host is fine
  EXPECT_EQ(track("app_started", {{"deployment", "self_hosted"}, {"default_enabled", 1}}),
            (std::pair<bool, Json>{true, nullptr}));
  EXPECT_EQ(track("update_check_result", {{"status", "up-to-date"}}), (std::pair<bool, Json>{true, nullptr}));
  const auto events = wait_for(2);
  ASSERT_EQ(events.size(), 2u);

  for (const auto& r : server_.requests()) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_NE(r.head.find("\r\nApp-Key: A-SH-8173920561\r\n"), std::string::npos) << r.head;
    EXPECT_NE(r.head.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << r.head;
  }
  EXPECT_EQ(events[0]["eventName"], "app_started");
  EXPECT_EQ(events[0]["props"], (Json{{"deployment", "self_hosted"}, {"default_enabled", 1}}));
  EXPECT_EQ(events[1]["eventName"], "update_check_result");
  // Both events come from one run of the app, so they must share one session id.
  const std::string session = events[0]["sessionId"];
  EXPECT_EQ(session.size(), 32u);
  EXPECT_EQ(events[1]["sessionId"], session);
  EXPECT_TRUE(events[0]["timestamp"].get<std::string>().ends_with("Z"));
  EXPECT_EQ(events[0]["systemProps"]["appVersion"], "1.27.1");
  EXPECT_EQ(events[0]["systemProps"]["osName"], "Linux");
  EXPECT_EQ(events[0].size(), 5u) << events[0];  // timestamp, session, name, system props, props: nothing else

  // The array is zeroed and gethostname gets one byte less than its size, so the name is
  // terminated even if it is cut short.
  char host[HOST_NAME_MAX + 1] = {};
  ::gethostname(host, sizeof host - 1);
  const passwd* user = ::getpwuid(::getuid());
  const std::string all = Json(events).dump();
  const std::string identifying[] = {host, user != nullptr ? user->pw_name : "", dir_.path().string()};
  for (const auto& word : identifying) {
    // Very short names could match by chance: a user called "app" would be found in "app_started".
    if (word.size() >= 4) {
      EXPECT_EQ(all.find(word), std::string::npos) << word;
    }
  }
}

TEST_F(Analytics, WhatIsLeftAtExitGoesOutAndTheExitWaitsAtMostTwoSeconds) {
  server_.set_route(kEvents, {});
  start(server_.url(""), /*flush=*/1h);
  track("telemetry_disabled", {{"source", "settings"}});
  exit_app();
  // There is no polling here: the event must have reached the collector by the time the exit event
  // returns.
  ASSERT_EQ(received().size(), 1u);
  EXPECT_EQ(received()[0]["props"], (Json{{"source", "settings"}}));

  // A collector that never finishes its answer does not hold the exit.
  app_.reset();
  HttpsRoute stuck;
  stuck.body = "{}";
  // The body has two bytes and the cut comes after one, so the client is left waiting for the rest
  // until release is called.
  stuck.cut_after = 1;
  stuck.after_cut = HttpsRoute::AfterCut::PauseUntilReleased;
  server_.set_route(kEvents, stuck);
  start(server_.url(""), 1h);
  EXPECT_EQ(track("app_started", Json::object()), (std::pair<bool, Json>{true, nullptr}));  // answered at once
  const auto started = Clock::now();
  exit_app();
  // The limit is the two seconds in the test's name plus 1.5 seconds of slack for a slow machine.
  EXPECT_LT(Clock::now() - started, 3500ms);
  server_.release();
}

TEST_F(Analytics, TrackingIsDisabledWithoutAHostOrWithAMalformedKey) {
  const struct {
    std::optional<std::string> host;
    std::string key;
    const char* log;
  } cases[] = {
      {std::nullopt, kKey, "Host parameter must be defined when using Self-Hosted App Key. Tracking will be disabled."},
      {"   ", kKey, "Host parameter must be defined when using Self-Hosted App Key. Tracking will be disabled."},
      {server_.url(""), "A-SH-81739x0561", "The analytics app key is not valid. Tracking will be disabled."},
  };
  server_.set_route(kEvents, {});
  for (const auto& c : cases) {
    // The capture must exist before start, because the message is expected as soon as start
    // returns.
    LogCapture log;
    start(c.host, 20ms, c.key);
    EXPECT_TRUE(log.contains(c.log)) << c.key;
    EXPECT_FALSE(log.contains(c.key)) << "the key is never logged";
    // With tracking disabled the command still succeeds with null, so the page cannot tell the
    // difference.
    EXPECT_EQ(track("app_started", Json::object()), (std::pair<bool, Json>{true, nullptr}));
    // This is ten flush intervals of 20 ms, long enough for a working timer to have sent
    // something; the exit below then covers the last flush.
    std::this_thread::sleep_for(200ms);
    exit_app();
    app_.reset();
  }
  // The server is shared by the three cases, so one check at the end covers them all.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Analytics, RefusesAnEventWithoutANameOrWithPropsThatAreNotAnObject) {
  start(server_.url(""));
  EXPECT_FALSE(app_->invoke("plugin:analytics|track_event", Json::object()).first);
  EXPECT_FALSE(track("x", Json::array({1})).first);
}

}  // namespace
}  // namespace marglets::shell
