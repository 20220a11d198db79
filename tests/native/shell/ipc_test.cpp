/*
 * Follows a request from page text to typed arguments and on to its single answer.
 * parse_page_request turns JSON text into a command with either arguments or bytes, and refuses
 * malformed or too deeply nested input. The args functions then read single values and produce
 * exact error texts. The remaining tests cover bytes that travel beside the JSON, taken out of
 * answers or kept in a stash under one-time tokens, and the rule that a Responder answers once.
 */
#include "shell/ipc.h"

#include <gtest/gtest.h>

#include "shell/byte_stash.h"

namespace marglets::shell {
namespace {

// Sets only the command and the payload; binary arguments and placed tokens stay empty unless a
// test fills them in.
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
  // A whole number outside the range is an "invalid value", while any other kind is an "invalid
  // type". 4294967296 is 2 to the power of 32, one more than a u32 can hold, and must not wrap to
  // 0.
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
  // The first star opens the result and the second the optional inside it.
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
  // The key is present here, so the complaint is about the type of null and not about an absent
  // key.
  auto null_text = args::required<std::string>(request("c", Json{{"filePath", nullptr}}), "filePath");
  ASSERT_FALSE(null_text);
  EXPECT_EQ(null_text.error(), "invalid args `filePath` for command `c`: invalid type: null, expected a string");

  auto extra = args::required<std::string>(request("c", Json{{"filePath", "/x"}, {"other", 1}}), "filePath");
  ASSERT_TRUE(extra);
  EXPECT_EQ(*extra, "/x");  // extra keys are ignored, nothing is trimmed
}

TEST(IpcArgs, BytesPayloadWhereKeysAreNeeded) {
  // A bytes payload has no keys to look in, so the error names the kind of payload and not an
  // absent key.
  auto r = args::required<std::string>(request("files_save_temp_audio", Bytes{1, 2}), "extension");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "command files_save_temp_audio expected a value for key extension but the IPC call used a bytes payload");
}

TEST(IpcArgs, ByteArraysTakeOnlyWholeNumbersUpTo255) {
  auto ok = args::required<Bytes>(request("c", Json{{"bytes", {0, 255, 7}}}), "bytes");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (Bytes{0, 255, 7}));
  // Braces with numbers build arrays, so the first three are lists with one bad element; the
  // parentheses in the last make a plain string.
  for (const Json& bad : {Json{1, 256}, Json{-1}, Json{0.5}, Json("abc")}) {
    EXPECT_FALSE(args::required<Bytes>(request("c", Json{{"bytes", bad}}), "bytes")) << bad;
  }
}

TEST(PageRequest, ABytesPayloadOfAnythingButNumbers0To255IsMalformed) {
  auto good = parse_page_request(R"({"cmd":"files_save_temp_audio","bytes":[0,7,255]})");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->command, "files_save_temp_audio");
  EXPECT_EQ(std::get<Bytes>(good->payload), (Bytes{0, 7, 255}));
  // An empty array is a valid payload of zero bytes and must stay distinct from a malformed one.
  EXPECT_EQ(std::get<Bytes>(parse_page_request(R"({"cmd":"c","bytes":[]})")->payload), Bytes{});
  // Besides bad elements, the list has bytes that are no array, a command that is no string or is
  // absent, a top level that is no object, and text that is not JSON.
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

TEST(PageRequest, PlacedBytesAreNamedByTokensBesideTheArguments) {
  auto args = parse_page_request(
      R"({"cmd":"files_save_temp_audio","args":{"extension":"wav"},"binaryArgs":{"bytes":"t1"},"bodyRef":"t2"})");
  ASSERT_TRUE(args);
  EXPECT_EQ(std::get<Json>(args->payload), (Json{{"extension", "wav"}}));
  // The token stays beside the arguments and is not merged into them, so the JSON payload above
  // holds only the extension.
  EXPECT_EQ(args->placed.args, (std::vector<std::pair<std::string, std::string>>{{"bytes", "t1"}}));
  EXPECT_EQ(args->placed.body, std::vector<std::string>{"t2"});
  EXPECT_FALSE(args->placed.payload);

  auto lots = parse_page_request(R"({"cmd":"c","args":{},"bodyRefs":["a","b","a"]})");
  ASSERT_TRUE(lots);
  // Order and repeats are kept, so the same token may stand in a body twice.
  EXPECT_EQ(lots->placed.body, (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_EQ(parse_page_request(R"({"cmd":"c","bodyRefs":[]})")->placed.body, std::vector<std::string>{});

  auto whole = parse_page_request(R"({"cmd":"c","bytesRef":"t3"})");
  ASSERT_TRUE(whole);
  // The request already counts as a bytes request although so far it carries only the token for
  // them.
  EXPECT_TRUE(whole->is_bytes());
  EXPECT_EQ(whole->placed.payload, "t3");

  for (const char* bad : {
           R"({"cmd":"c","bytesRef":""})",                          // an empty token
           R"({"cmd":"c","bytesRef":7})",                           // not a token
           R"({"cmd":"c","bodyRef":null})",                         //
           R"({"cmd":"c","bodyRef":"t","bodyRefs":["u"]})",         // two bodies
           R"({"cmd":"c","bodyRefs":["t",""]})",                    //
           R"({"cmd":"c","bodyRefs":"t"})",                         //
           R"({"cmd":"c","bytesRef":"t","bytes":[1]})",             // two payloads
           R"({"cmd":"c","bytesRef":"t","args":{}})",               // bytes and arguments
           R"({"cmd":"c","args":{"b":1},"binaryArgs":{"b":"t"}})",  // a key given twice
           R"({"cmd":"c","args":{},"binaryArgs":{"b":""}})",        //
           R"({"cmd":"c","args":{},"binaryArgs":["t"]})",           //
           R"({"cmd":"c","args":[1],"binaryArgs":{"b":"t"}})",      // arguments that are no object
           R"({"cmd":"c","bytes":[1],"binaryArgs":{"b":"t"}})",     //
       }) {
    EXPECT_FALSE(parse_page_request(bad)) << bad;
  }
}

TEST(IpcArgs, BinaryArgumentsComeFirstAndArraysStillWork) {
  // Both sources hold the same key with different bytes, so the result shows which one was read.
  // Once the binary arguments are cleared, the JSON array is used.
  InvokeRequest req = request("c", Json{{"bytes", {1, 2}}, {"other", "x"}});
  req.binary_args["bytes"] = Bytes{9, 8};
  EXPECT_EQ(*args::required<Bytes>(req, "bytes"), (Bytes{9, 8}));
  req.binary_args.clear();
  EXPECT_EQ(*args::required<Bytes>(req, "bytes"), (Bytes{1, 2}));
  auto missing = args::required<Bytes>(req, "data");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "invalid args `data` for command `c`: command c missing required key data");
}

TEST(Answers, BinaryValuesAreTakenOutByTheirPointers) {
  // The second key contains both characters that a JSON Pointer escapes: "/" becomes "~1" and "~"
  // becomes "~0". Its first array element is therefore found at "/a~1b~0/0".
  Json answer = {{"chunk", Json::binary({1, 2})}, {"a/b~", {Json::binary({3}), 4}}, {"done", false}};
  const auto taken = take_binary(answer);
  // Each value taken out leaves a null behind, so array positions do not shift and the pointers
  // still fit the remaining answer.
  EXPECT_EQ(answer, (Json{{"chunk", nullptr}, {"a/b~", {nullptr, 4}}, {"done", false}}));
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0], (std::pair<std::string, Bytes>{"/chunk", {1, 2}}));
  EXPECT_EQ(taken[1], (std::pair<std::string, Bytes>{"/a~1b~0/0", {3}}));

  // When the whole answer is binary, the pointer is empty, which names the root.
  Json whole = Json::binary({5, 6});
  EXPECT_EQ(take_binary(whole), (std::vector<std::pair<std::string, Bytes>>{{"", {5, 6}}}));
  EXPECT_TRUE(whole.is_null());
  EXPECT_EQ(binary_as_arrays(Json{{"b", Json::binary({0, 255})}}), (Json{{"b", {0, 255}}}));
}

TEST(ByteStash, EachLotIsTakenOnceAndTheOldestGoBeyondTheLimit) {
  ByteStash stash(10);
  // Two lots of four bytes fit into the limit of ten together. Taking the first frees its share,
  // so four bytes are held when the lot of seven arrives.
  const std::string a = stash.put({1, 2, 3, 4});
  const std::string b = stash.put({5, 6, 7, 8});
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(stash.take(a), (Bytes{1, 2, 3, 4}));
  EXPECT_FALSE(stash.take(a));
  EXPECT_FALSE(stash.take("not-a-token"));
  const std::string c = stash.put({9, 9, 9, 9, 9, 9, 9});  // 11 bytes with b's: b goes
  EXPECT_FALSE(stash.take(b));
  EXPECT_EQ(stash.take(c)->size(), 7u);
  EXPECT_EQ(stash.size(), 0u);
}

// {"cmd":"c","args":[[...]]} with `levels` levels of arrays and objects in all.
std::string nested_request(int levels) {
  // The outer object is one level itself, so 3 levels give two pairs of brackets. levels must be
  // at least 1, since a negative count would turn into a huge size.
  const auto inner = static_cast<std::size_t>(levels - 1);
  return R"({"cmd":"c","args":)" + std::string(inner, '[') + std::string(inner, ']') + "}";
}

TEST(PageRequest, ArgumentsNestedDeeperThanTheLimitAreMalformed) {
  auto deepest = parse_page_request(nested_request(kMaxRequestDepth));
  ASSERT_TRUE(deepest);
  const Json copy = std::get<Json>(deepest->payload);  // copies recurse: fine at this depth
  // The arguments are nothing but brackets, one opening and one closing for each level below the
  // outer object.
  EXPECT_EQ(copy.dump().size(), static_cast<std::size_t>(2 * (kMaxRequestDepth - 1)));
  EXPECT_FALSE(parse_page_request(nested_request(kMaxRequestDepth + 1)));
  // Deep enough to exhaust the stack in a recursive copy of the arguments (about 140 KB).
  EXPECT_FALSE(parse_page_request(nested_request(70000)));
  EXPECT_FALSE(parse_page_request(R"({"cmd":"c","args":{"a":)" + std::string(200000, '[') + "}}"));
  std::string objects = R"({"cmd":"c","args":)";
  // Nests objects instead of arrays, 100,000 deep and properly closed, so the depth is all that is
  // wrong with it.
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
    // The first answer wins; the two after it, and the destruction at the end of the block, must
    // not call back again.
    r->resolve(1);
    r->reject("late");
    r->answer(Json(2));
  }
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(last_ok);
  EXPECT_EQ(last, 1);

  {
    // Destroyed at the end of the block without an answer, which makes the destructor send the
    // error. The callback holds references, so calls, last_ok and last are declared outside the
    // block and outlive it.
    auto dropped =
        std::make_shared<Responder>([&](bool ok, Json v) { ++calls, last_ok = ok, last = std::move(v); }, "cmd");
  }
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(last_ok);
  EXPECT_EQ(last, "Command cmd ended without an answer");
}

}  // namespace
}  // namespace marglets::shell
