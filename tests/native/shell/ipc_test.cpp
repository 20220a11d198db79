#include "shell/ipc.h"

#include <gtest/gtest.h>

namespace marglets::shell {
namespace {

InvokeRequest request(std::string command, std::variant<Json, Bytes> payload) {
  InvokeRequest r;
  r.command = std::move(command);
  r.payload = std::move(payload);
  return r;
}

TEST(IpcArgs, UnsignedArgumentsRefuseNegativeFractionalOversizedAndText) {
  struct Case {
    Json value;
    std::string problem;
  };
  const Case cases[] = {
      {-1, "invalid value: integer `-1`, expected u32"},
      {1.5, "invalid type: floating point `1.5`, expected u32"},
      {4294967296ULL, "invalid value: integer `4294967296`, expected u32"},
      {"4", "invalid type: string \"4\", expected u32"},
      {true, "invalid type: boolean `true`, expected u32"},
  };
  for (const auto& c : cases) {
    auto r = args::optional<std::uint32_t>(request("transcribe_run", Json{{"threads", c.value}}), "threads");
    ASSERT_FALSE(r) << c.value;
    EXPECT_EQ(r.error(), "invalid args `threads` for command `transcribe_run`: " + c.problem);
  }
  auto max = args::optional<std::uint32_t>(request("transcribe_run", Json{{"threads", 4294967295ULL}}), "threads");
  ASSERT_TRUE(max);
  EXPECT_EQ(**max, 4294967295U);
}

TEST(IpcArgs, NullAndAbsentAreNoValueForOptionalButAbsentFailsARequiredOne) {
  auto absent = args::optional<std::uint32_t>(request("transcribe_run", Json::object()), "threads");
  auto null = args::optional<std::uint32_t>(request("transcribe_run", Json{{"threads", nullptr}}), "threads");
  ASSERT_TRUE(absent && null);
  EXPECT_FALSE(absent->has_value());
  EXPECT_FALSE(null->has_value());

  auto missing = args::required<std::string>(request("files_delete_temp_audio", Json::object()), "filePath");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `filePath` for command `files_delete_temp_audio`: command files_delete_temp_audio missing "
            "required key filePath");
  auto null_text = args::required<std::string>(request("c", Json{{"filePath", nullptr}}), "filePath");
  ASSERT_FALSE(null_text);
  EXPECT_EQ(null_text.error(), "invalid args `filePath` for command `c`: invalid type: null, expected a string");

  auto extra = args::required<std::string>(request("c", Json{{"filePath", "/x"}, {"other", 1}}), "filePath");
  ASSERT_TRUE(extra);
  EXPECT_EQ(*extra, "/x");  // extra keys are ignored, nothing is trimmed
}

TEST(IpcArgs, BytesPayloadWhereKeysAreNeeded) {
  auto r = args::required<std::string>(request("files_save_temp_audio", Bytes{1, 2}), "extension");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "command files_save_temp_audio expected a value for key extension but the IPC call used a bytes payload");
}

TEST(IpcArgs, ByteArraysTakeOnlyWholeNumbersUpTo255) {
  auto ok = args::required<Bytes>(request("c", Json{{"bytes", {0, 255, 7}}}), "bytes");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (Bytes{0, 255, 7}));
  for (const Json& bad : {Json{1, 256}, Json{-1}, Json{0.5}, Json("abc")}) {
    EXPECT_FALSE(args::required<Bytes>(request("c", Json{{"bytes", bad}}), "bytes")) << bad;
  }
}

TEST(PageRequest, ABytesPayloadOfAnythingButNumbers0To255IsMalformed) {
  auto good = parse_page_request(R"({"cmd":"files_save_temp_audio","bytes":[0,7,255]})");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->command, "files_save_temp_audio");
  EXPECT_EQ(std::get<Bytes>(good->payload), (Bytes{0, 7, 255}));
  EXPECT_EQ(std::get<Bytes>(parse_page_request(R"({"cmd":"c","bytes":[]})")->payload), Bytes{});
  for (const char* bad :
       {R"({"cmd":"c","bytes":[1,256]})", R"({"cmd":"c","bytes":[1,-1]})", R"({"cmd":"c","bytes":[1,0.5]})",
        R"({"cmd":"c","bytes":[1,"2"]})", R"({"cmd":"c","bytes":[1,null]})", R"({"cmd":"c","bytes":[[1]]})",
        R"({"cmd":"c","bytes":"12"})", R"({"cmd":"c","bytes":{"0":1}})", R"({"cmd":1,"args":{}})", R"({"args":{}})",
        "[]", "{"}) {
    EXPECT_FALSE(parse_page_request(bad)) << bad;
  }
  auto args = parse_page_request(R"({"cmd":"c","args":{"a":1}})");
  ASSERT_TRUE(args);
  EXPECT_EQ(std::get<Json>(args->payload), (Json{{"a", 1}}));
}

// {"cmd":"c","args":[[...]]} with `levels` levels of arrays and objects in all.
std::string nested_request(int levels) {
  const auto inner = static_cast<std::size_t>(levels - 1);
  return R"({"cmd":"c","args":)" + std::string(inner, '[') + std::string(inner, ']') + "}";
}

TEST(PageRequest, ArgumentsNestedDeeperThanTheLimitAreMalformed) {
  auto deepest = parse_page_request(nested_request(kMaxRequestDepth));
  ASSERT_TRUE(deepest);
  const Json copy = std::get<Json>(deepest->payload);  // copies recurse: fine at this depth
  EXPECT_EQ(copy.dump().size(), static_cast<std::size_t>(2 * (kMaxRequestDepth - 1)));
  EXPECT_FALSE(parse_page_request(nested_request(kMaxRequestDepth + 1)));
  // Deep enough to exhaust the stack in a recursive copy of the arguments (about 140 KB).
  EXPECT_FALSE(parse_page_request(nested_request(70000)));
  EXPECT_FALSE(parse_page_request(R"({"cmd":"c","args":{"a":)" + std::string(200000, '[') + "}}"));
  std::string objects = R"({"cmd":"c","args":)";
  for (int i = 0; i < 100000; ++i) objects += R"({"a":)";
  objects += "1" + std::string(100000, '}') + "}";
  EXPECT_FALSE(parse_page_request(objects));
}

TEST(Responder, AnswersExactlyOnceAndADroppedRequestIsAnsweredWithAnError) {
  int calls = 0;
  Json last;
  bool last_ok = true;
  {
    auto r = std::make_shared<Responder>(
        [&](bool ok, Json v) {
          ++calls;
          last_ok = ok;
          last = std::move(v);
        },
        "cmd");
    r->resolve(1);
    r->reject("late");
    r->answer(Json(2));
  }
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(last_ok);
  EXPECT_EQ(last, 1);

  {
    auto dropped =
        std::make_shared<Responder>([&](bool ok, Json v) { ++calls, last_ok = ok, last = std::move(v); }, "cmd");
  }
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(last_ok);
  EXPECT_EQ(last, "Command cmd ended without an answer");
}

}  // namespace
}  // namespace marglets::shell
