/*
 * Sends small commands through dispatch inside a headless app and checks the pair of success flag
 * and JSON value that comes back. One table lists three handlers twice, once inline and once as a
 * task, so both run modes are held to the same answers. The first test covers exceptions thrown by
 * commands and by a plugin; the second covers failures that a command returns, with and without a
 * kind.
 */
#include "core/command.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "shell/headless.h"

namespace marglets::core {
namespace {

Result<Json> throws(const shell::AppHandle&, const shell::InvokeRequest&) {
  throw std::runtime_error("boom");
}

Result<Json> echo(const shell::AppHandle&, const shell::InvokeRequest& req) {
  return Json(MARGLETS_TRY(shell::args::required<std::string>(req, "text")));
}

// Fails with a kind when asked for one, else with a plain text.
CommandResult refuses(const shell::AppHandle&, const shell::InvokeRequest& req) {
  // A missing key leaves kind unset and leads to the plain failure. An empty string is still a
  // value, so it takes the CommandError branch, yet the last test expects it to arrive as plain
  // text: an empty kind is dropped after this function.
  const auto kind = MARGLETS_TRY(shell::args::optional<std::string>(req, "kind"));
  if (kind) return std::unexpected(CommandError(*kind, "It went away"));
  return fail("It went away");
}

// A plugin whose handler throws before answering.
class ThrowingPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "faulty"; }
  bool handle(const shell::AppHandle&, std::string_view, shell::InvokeRequest&) override {
    throw std::logic_error("plugin fault");
  }
};

const std::vector<Command>& table() {
  // The table is returned by reference, so it has to outlive the call; the local static is built
  // on first use and kept.
  static const std::vector<Command> commands = {
      {"throws_inline", RunMode::Inline, throws},   {"throws_in_task", RunMode::Task, throws},
      {"echo_inline", RunMode::Inline, echo},       {"echo_in_task", RunMode::Task, echo},
      {"refuses_inline", RunMode::Inline, refuses}, {"refuses_in_task", RunMode::Task, refuses},
  };
  return commands;
}

TEST(Dispatch, ACommandOrPluginThatThrowsIsAnsweredWithAnErrorAndTheProgramGoesOn) {
  shell::Builder builder(std::make_shared<shell::Runtime>(2));
  builder.plugin(std::make_unique<ThrowingPlugin>());
  builder.invoke_handler(
      [](const shell::AppHandle& app, shell::InvokeRequest& req) { return dispatch(table(), app, req); });
  shell::AppConfig config;
  // Names the same plugin and command as the `plugin:faulty|do` case below.
  config.grant = {{"faulty", {"do"}, {}}};
  auto app = builder.build_headless(std::move(config));

  struct Case {
    const char* command;
    const char* error;
  };
  const Case cases[] = {
      {"throws_inline", "Command throws_inline failed: boom"},
      {"throws_in_task", "Command throws_in_task failed: boom"},
      {"plugin:faulty|do", "Command plugin:faulty|do failed: plugin fault"},
  };
  // The second round sends the same faults to an app that has already met them, so damage left by
  // the first round would show here.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      auto [ok, value] = app->invoke(c.command, Json::object());
      EXPECT_FALSE(ok) << c.command;
      EXPECT_EQ(value, c.error);
    }
    // Commands after a fault, inline and on the task pool, are served as before.
    EXPECT_EQ(app->invoke("echo_inline", Json{{"text", "a"}}), std::pair(true, Json("a")));
    EXPECT_EQ(app->invoke("echo_in_task", Json{{"text", "b"}}), std::pair(true, Json("b")));
  }
  // An unknown name is also answered as a failure, but without the "failed:" wording used for
  // exceptions.
  EXPECT_EQ(app->invoke("missing", Json::object()), std::pair(false, Json("Command missing not found")));
}

TEST(Dispatch, AFailureWithAKindReachesThePageAsItsTextAndKindAndAPlainOneAsItsText) {
  shell::Builder builder(std::make_shared<shell::Runtime>(2));
  builder.invoke_handler(
      [](const shell::AppHandle& app, shell::InvokeRequest& req) { return dispatch(table(), app, req); });
  auto app = builder.build_headless(shell::AppConfig{});
  // Only a failure with a kind arrives as an object; a plain one is a bare JSON string, so a
  // caller has to expect both shapes.
  const Json kinded = {{"message", "It went away"}, {"kind", "went_away"}};
  for (const char* command : {"refuses_inline", "refuses_in_task"}) {
    EXPECT_EQ(app->invoke(command, Json{{"kind", "went_away"}}), std::pair(false, kinded)) << command;
    EXPECT_EQ(app->invoke(command, Json::object()), std::pair(false, Json("It went away"))) << command;
    // An empty kind is no kind.
    EXPECT_EQ(app->invoke(command, Json{{"kind", ""}}), std::pair(false, Json("It went away"))) << command;
  }
}

}  // namespace
}  // namespace marglets::core
