/*
 * These tests pin down what a page gets back when it asks for the microphone. The first goes
 * through the command of a headless app and compares the exact JSON text. The second skips the
 * app: it hands a status number and a request callback to the mapping function, then checks both
 * the JSON and how often the callback ran.
 */
#include "permissions/permissions.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/module_app.h"

namespace marglets::permissions {
namespace {

TEST(Microphone, CommandAnswersGrantedWithoutAMessage) {
  auto app = testing::make_module_app({append_permissions_commands});
  const auto [ok, value] = app->invoke("permissions_request_microphone", Json::object());
  ASSERT_TRUE(ok) << value;
  EXPECT_EQ(value.dump(), R"({"granted":true,"status":"granted"})");
}

TEST(Microphone, StatusNumbersMapToResults) {
  const std::string denied =
      "Microphone access is denied. Allow Marglets to use the microphone in System Settings and try again.";
  const std::string restricted =
      "Microphone access is restricted by macOS. Allow microphone access in System Settings and try again.";
  const std::string unknown =
      "Microphone access could not be confirmed. Check macOS microphone permissions and try again.";
  // Shared by the three callbacks below, so a case can tell a prompt that was made from one that
  // was skipped.
  int asked = 0;
  const auto yes = [&] {
    ++asked;
    return true;
  };
  const auto no = [&] {
    ++asked;
    return false;
  };
  // Counts before it throws, so a failed request still shows up as one prompt. The expected result
  // is a plain denial: the exception must not leave the mapping function.
  const auto throws = [&]() -> bool {
    ++asked;
    throw std::runtime_error("task failed");
  };
  struct Case {
    int status;
    std::function<bool()> request;
    std::string json;
    int asks;
  };
  // Only the undetermined status may call the request. Denied is paired with a callback that would
  // say yes, which proves the callback is not consulted. The numbers 7 and -1 match no known
  // status and must give "unknown", never a grant.
  const Case cases[] = {
      {kAuthorized, yes, R"({"granted":true,"status":"granted"})", 0},
      {kDenied, yes, R"({"granted":false,"status":"denied","message":")" + denied + "\"}", 0},
      {kRestricted, yes, R"({"granted":false,"status":"restricted","message":")" + restricted + "\"}", 0},
      {kNotDetermined, yes, R"({"granted":true,"status":"granted"})", 1},
      {kNotDetermined, no, R"({"granted":false,"status":"denied","message":")" + denied + "\"}", 1},
      {kNotDetermined, throws, R"({"granted":false,"status":"denied","message":")" + denied + "\"}", 1},
      {7, yes, R"({"granted":false,"status":"unknown","message":")" + unknown + "\"}", 0},
      {-1, yes, R"({"granted":false,"status":"unknown","message":")" + unknown + "\"}", 0},
  };
  for (const auto& c : cases) {
    asked = 0;
    EXPECT_EQ(to_json(microphone_access_result(c.status, c.request)).dump(), c.json) << c.status;
    EXPECT_EQ(asked, c.asks) << c.status;
  }
}

}  // namespace
}  // namespace marglets::permissions
