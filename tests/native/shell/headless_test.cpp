/*
 * Builds a headless application with one plugin, one invoke handler and a grant, then sends it
 * commands by name and compares the answers. Names of the form plugin:module|command are checked
 * against the grant before the plugin sees them; other names go to the invoke handler. The event
 * test uses the built-in event commands and reads back what the listeners received.
 */
#include "shell/headless.h"

#include <gtest/gtest.h>

namespace marglets::shell {
namespace {

class EchoPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "echo"; }
  // False means the command is unknown here, and the shell answers "not found". True means the
  // responder has been used, even if only to reject a bad argument.
  bool handle(const AppHandle&, std::string_view command, InvokeRequest& req) override {
    if (command != "say") return false;
    auto text = args::required<std::string>(req, "text");
    if (!text)
      req.responder->reject(text.error());
    else
      req.responder->resolve(*text);
    return true;
  }
};

std::unique_ptr<HeadlessApp> make_app() {
  Builder builder(std::make_shared<Runtime>(2));
  builder.plugin(std::make_unique<EchoPlugin>());
  builder.invoke_handler([](const AppHandle&, InvokeRequest& req) {
    if (req.command != "own") return false;
    req.responder->resolve("mine");
    return true;
  });
  AppConfig config;
  // "shout" is granted although EchoPlugin does not handle it, so a request can pass the grant and
  // still find no command. The event row is what lets the event test listen, emit and unlisten.
  config.grant = {{"echo", {"say", "shout"}, {}}, {"event", {"listen", "unlisten", "emit"}, {}}};
  return builder.build_headless(std::move(config));
}

TEST(Routing, PluginCommandsPassTheGrantFirstAndOtherNamesGoToTheInvokeHandler) {
  auto app = make_app();
  struct Case {
    const char* command;
    bool ok;
    Json answer;
  };
  const Case cases[] = {
      {"plugin:echo|say", true, "hi"},
      {"plugin:echo|whisper", false, "Command plugin:echo|whisper not allowed by ACL"},
      {"plugin:fs|read_file", false, "Command plugin:fs|read_file not allowed by ACL"},
      {"plugin:echo|shout", false, "Command plugin:echo|shout not found"},  // granted, but the plugin has none
      {"own", true, "mine"},
      {"Own", false, "Command Own not found"},
      {"plugin:echo", false, "Command plugin:echo not found"},
  };
  for (const auto& c : cases) {
    auto [ok, value] = app->invoke(c.command, Json{{"text", "hi"}});
    EXPECT_EQ(ok, c.ok) << c.command;
    EXPECT_EQ(value, c.answer) << c.command;
  }
}

TEST(Events, ReachListenersUntilTheyUnlisten) {
  auto app = make_app();
  // Nobody listens yet, so this event must not show up among the two counted below.
  app->handle().emit("nobody:listens", 1);
  auto [ok, id] = app->invoke("plugin:event|listen", Json{{"event", "menu:new-entry"}});
  ASSERT_TRUE(ok);
  app->handle().emit("menu:new-entry", nullptr);
  app->invoke("plugin:event|emit", Json{{"event", "menu:new-entry"}, {"payload", {{"a", 1}}}});
  auto events = app->events();
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0].first, "menu:new-entry");
  EXPECT_TRUE(events[0].second.is_null());
  EXPECT_EQ(events[1].second, (Json{{"a", 1}}));

  // The id from the listen answer names the registration to end; the emit that follows must leave
  // the count at 2.
  app->invoke("plugin:event|unlisten", Json{{"event", "menu:new-entry"}, {"id", id}});
  app->handle().emit("menu:new-entry", nullptr);
  EXPECT_EQ(app->events().size(), 2U);
}

}  // namespace
}  // namespace marglets::shell
