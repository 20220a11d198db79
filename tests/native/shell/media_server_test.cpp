/*
 * Checks that a request path is accepted when its first segment is exactly the run's token, which
 * is then cut off, and that two freshly made tokens differ.
 */
#include "shell/media_server.h"

#include <gtest/gtest.h>

namespace marglets::shell {
namespace {

TEST(MediaServer, OnlyTheRunsTokenAsFirstSegmentOpensTheListener) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string path;
    std::optional<std::string> rest;
  };
  const Case cases[] = {
      {"/" + token + "/entries/x/a.wav", "/entries/x/a.wav"},
      {"/" + token, "/"},
      {"/" + token + "x/a.wav", std::nullopt},
      {"/" + token.substr(1) + "/a.wav", std::nullopt},
      {"/a.wav", std::nullopt},
      {"", std::nullopt},
      {token + "/a.wav", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(MediaServer::strip_token(c.path, token), c.rest) << c.path;
  // With an empty token, `//a.wav` would otherwise match as slash, token, slash, so this case
  // needs a refusal of its own.
  EXPECT_EQ(MediaServer::strip_token("//a.wav", ""), std::nullopt);
  const auto a = MediaServer::random_token(), b = MediaServer::random_token();
  EXPECT_EQ(a.size(), 32U);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace marglets::shell
