// The HTTP plugin against a local server that the tests drive step by step.
#include "shell/plugins/http/http.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "shell/headless.h"
#include "shell/plugins/http/fetch_engine.h"
#include "support/temp_dir.h"
#include "test_server.h"

namespace marglets::shell {
namespace {

using marglets::testing::Exchange;
using marglets::testing::Gate;
using marglets::testing::SeenRequest;
using marglets::testing::TestServer;
using namespace std::chrono_literals;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The page's real grant, so the scope under test is the one the program ships.
std::vector<GrantRow> page_grant() {
  // MARGLETS_SOURCE_DIR has to come from the build. A file without "grant", or a row without
  // "module" or "commands", throws here, so a broken configuration fails the tests instead of
  // running them with an empty scope.
  const Json conf =
      Json::parse(marglets::testing::read_all(std::string(MARGLETS_SOURCE_DIR) + "/config/marglets.conf.json"));
  std::vector<GrantRow> rows;
  for (const auto& row : conf.at("grant")) {
    // Only "urlScope" may be absent, which gives an empty list.
    rows.push_back({row.at("module").get<std::string>(), row.at("commands").get<std::vector<std::string>>(),
                    row.value("urlScope", std::vector<std::string>{})});
  }
  return rows;
}

// Turns the JSON array of byte values back into text. The answer must hold a chunk: the final
// {"done": true} has none and would throw, so loops look at "done" first.
std::string text_of(const Json& answer) {
  const auto bytes = answer.at("chunk").get<std::vector<std::uint8_t>>();
  return {bytes.begin(), bytes.end()};
}

// An array of [name, value] arrays instead of an object, so that repeated names survive in their
// order.
Json header_pairs(const Pairs& headers) {
  Json out = Json::array();
  for (const auto& [n, v] : headers) out.push_back(Json::array({n, v}));
  return out;
}

// Runs the plugin's commands through a headless app under the page's own grant. An answer is a
// pair: true with the result, or false with the error text. The usual course is create() for an
// id, send() for the head, then body() or single reads until "done", after which the id is no
// longer known.
class HttpFetch : public ::testing::Test {
 protected:
  HttpFetch() {
    Builder builder(std::make_shared<Runtime>(2));
    builder.plugin(http_plugin());
    AppConfig config;
    config.window.label = "main";
    config.grant = page_grant();
    app_ = builder.build_headless(std::move(config));
  }

  std::pair<bool, Json> call(std::string_view command, Json args) {
    return app_->invoke(fmt::format("plugin:http|{}", command), std::move(args));
  }
  // Begins a command without waiting for it, so a test can open a gate or cancel while the answer
  // is outstanding. Collect it later with wait().
  std::shared_ptr<HeadlessApp::Pending> start(std::string_view command, std::uint32_t rid) {
    return app_->start(fmt::format("plugin:http|{}", command), Json{{"rid", rid}});
  }
  std::pair<bool, Json> wait(const std::shared_ptr<HeadlessApp::Pending>& p) { return app_->wait(p, 10s); }
  // Polls without giving up the command: false means only that no answer came in time, and the
  // same pending object can still be passed to wait().
  bool answered_within(const std::shared_ptr<HeadlessApp::Pending>& p, std::chrono::milliseconds ms) {
    const auto deadline = std::chrono::steady_clock::now() + ms;
    while (std::chrono::steady_clock::now() < deadline) {
      // Pumped before the lock is taken, so work run by the pump never meets a mutex this thread
      // already holds.
      app_->pump();
      std::lock_guard lock(p->mutex);
      if (p->done) return true;
    }
    return false;
  }

  // Starts a request and returns its id. A refusal records a test failure and gives 0. Members of
  // extra are laid over the config last, so they can add a field such as maxRedirections or
  // replace a standard one.
  std::uint32_t create(const std::string& method, const std::string& url, const Pairs& headers = {},
                       std::optional<std::string> body = std::nullopt, Json extra = Json::object()) {
    Json config{{"method", method}, {"url", url}, {"headers", header_pairs(headers)}};
    for (auto& [k, v] : extra.items()) config[k] = v;
    // The body travels as separate bytes, not in the config. No body and an empty body stay
    // distinct: only nullopt leaves the bytes out.
    std::optional<Bytes> bytes;
    if (body) bytes = Bytes(body->begin(), body->end());
    auto [ok, rid] = wait(app_->start("plugin:http|fetch", Json{{"clientConfig", config}}, std::move(bytes)));
    EXPECT_TRUE(ok) << rid;
    return ok ? rid.get<std::uint32_t>() : 0;
  }
  // Returns the head. On failure it records the error and returns that instead, so a caller's
  // at("status") would then throw.
  Json send(std::uint32_t rid) {
    auto [ok, head] = call("fetch_send", {{"rid", rid}});
    EXPECT_TRUE(ok) << head;
    return head;
  }
  // Reads to the end; every chunk must be a non-empty byte array.
  std::string body(std::uint32_t rid) {
    std::string out;
    // The bound keeps a stream that never reports its end from looping forever.
    for (int i = 0; i < 100000; ++i) {
      auto [ok, part] = call("fetch_read_body", {{"rid", rid}});
      if (!ok) {
        ADD_FAILURE() << part;
        break;
      }
      if (part.at("done").get<bool>()) break;
      EXPECT_FALSE(part.at("chunk").empty());
      out += text_of(part);
    }
    return out;
  }

  std::unique_ptr<HeadlessApp> app_;
};

TEST_F(HttpFetch, TheHeadArrivesBeforeTheBodyAndEachPieceAsItIsSent) {
  // Each open() lets one wait() through, which is how the test releases the pieces one at a time.
  // Declared before the server, so it outlives the handler that refers to it.
  Gate step;
  TestServer server([&](const SeenRequest&, Exchange& ex) {
    ex.head(200, "OK",
            {{"Content-Type", "text/event-stream"}, {"X-Reply", "one"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}});
    for (int i = 0; i < 3; ++i) {
      // A wait that ends without the gate being opened gives false, and the handler leaves without
      // sending the rest.
      if (!step.wait()) return;
      ex.chunk(fmt::format("data: piece {}\n\n", i));
    }
    ex.end();
  });
  const std::string url = server.url("/v1/chat/completions?stream=1");
  const auto rid = create("POST", url, {{"Accept", "text/event-stream"}, {"X-Trace", "t1"}}, R"({"stream":true})");

  // No body byte has been sent yet: the head must not wait for one.
  const Json head = send(rid);
  EXPECT_EQ(head.at("status"), 200);
  EXPECT_EQ(head.at("statusText"), "OK");
  EXPECT_EQ(head.at("url"), url);
  EXPECT_EQ(head.at("rid"), rid);
  Pairs headers;
  for (const auto& h : head.at("headers")) headers.emplace_back(h.at(0), h.at(1));
  EXPECT_NE(std::ranges::find(headers, std::pair<std::string, std::string>{"X-Reply", "one"}), headers.end());
  // Two Set-Cookie headers must come through as two entries, in order; joined into one they could
  // not be split reliably, since cookie attributes may contain commas.
  Pairs cookies;
  std::ranges::copy_if(headers, std::back_inserter(cookies), [](const auto& h) { return h.first == "Set-Cookie"; });
  EXPECT_EQ(cookies, (Pairs{{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}));

  for (int i = 0; i < 3; ++i) {
    auto read = start("fetch_read_body", rid);
    // The read stays pending after this check, and the same read then receives the piece once the
    // gate opens.
    EXPECT_FALSE(answered_within(read, 150ms)) << "a read answered before its piece was sent";
    step.open();
    auto [ok, part] = wait(read);
    ASSERT_TRUE(ok) << part;
    EXPECT_EQ(part.at("done"), false);
    EXPECT_EQ(text_of(part), fmt::format("data: piece {}\n\n", i));
  }
  // Compared as a whole object, so the end may carry no chunk, not even an empty one.
  EXPECT_EQ(call("fetch_read_body", {{"rid", rid}}), std::pair(true, Json{{"done", true}}));
  // The end was answered, so the id is gone.
  EXPECT_EQ(call("fetch_read_body", {{"rid", rid}}), std::pair(false, Json(fmt::format("unknown request id {}", rid))));

  const auto seen = server.requests();
  // The head and the later reads all belong to one transfer; asking for them sends nothing more.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v1/chat/completions?stream=1");
  EXPECT_EQ(seen[0].header("X-Trace"), "t1");
  EXPECT_EQ(seen[0].body, R"({"stream":true})");
}

TEST_F(HttpFetch, TheRequestGoesOutAtOnceAndWhatCameMeanwhileWaitsForThePage) {
  // Any target other than /whole gets no response at all, which gives the second half its failure
  // before the head.
  TestServer server([](const SeenRequest& req, Exchange& ex) {
    if (req.target == "/whole") ex.reply(200, "OK", "the whole body");
  });
  // Until the server has answered (and a moment for the answer to come in).
  const auto answered = [&](int n) {
    // Gives up after 2000 turns of 5 ms, about ten seconds, and returns the count so that the
    // assertion shows how far the server got.
    for (int i = 0; i < 2000 && server.finished() < n; ++i) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(50ms);
    return server.finished();
  };

  // The whole answer is in before the page asks for the head: the head, then the body, as ever.
  const auto rid = create("GET", server.url("/whole"));
  ASSERT_EQ(answered(1), 1) << "the request waited for fetch_send";
  // Although the bytes are already in, the body cannot be read or cancelled until fetch_send has
  // handed over the head. These refusals leave the request intact, as the send below shows.
  EXPECT_EQ(call("fetch_read_body", {{"rid", rid}}),
            std::pair(false, Json(fmt::format("request {} has no response yet", rid))));
  EXPECT_EQ(call("fetch_cancel_body", {{"rid", rid}}),
            std::pair(false, Json(fmt::format("request {} has no response yet", rid))));
  EXPECT_EQ(send(rid).at("status"), 200);
  EXPECT_EQ(body(rid), "the whole body");

  // A failure before the head is told by fetch_send, then the id is gone.
  const auto cut = create("GET", server.url("/no-answer"));
  ASSERT_EQ(answered(2), 2);
  // fetch itself succeeded and gave an id; the transport error is kept until the page asks for the
  // head.
  auto [ok, error] = call("fetch_send", {{"rid", cut}});
  EXPECT_FALSE(ok);
  // Only the start is compared, because what follows depends on the cause reported by the system.
  EXPECT_TRUE(error.get<std::string>().starts_with("error sending request for url (")) << error;
  EXPECT_EQ(call("fetch_send", {{"rid", cut}}), std::pair(false, Json(fmt::format("unknown request id {}", cut))));
}

TEST_F(HttpFetch, MethodsHeadersAndBodiesReachTheServerAsGiven) {
  TestServer server([](const SeenRequest& req, Exchange& ex) {
    // A reply to HEAD carries no body, so only a head with length 0 is written. The cast lets the
    // handler leave early in one statement while still returning void.
    if (req.method == "HEAD") return (void)ex.head(200, "OK", {}, 0);
    ex.reply(418, "I'm a teapot", "reply to " + req.method);
  });
  // The length is given because the first byte is NUL. With bytes above 0x7f and a CRLF at the
  // end, any text conversion or trimming on the way would show.
  const std::string binary("\x00\x01\x7f\x80\xfe\xff\r\n", 8);
  struct Case {
    std::string method;  // as the page gives it
    std::optional<std::string> body;
    Pairs headers;
    std::string sent_method;
  };
  // Lower-case "put" and "delete" reach the server in capitals. The last case is a POST without a
  // body, which must still announce a length of 0.
  const Case cases[] = {
      {"POST", binary, {{"Content-Type", "application/octet-stream"}}, "POST"},
      {"put", std::string("{}"), {}, "PUT"},
      {"delete", std::nullopt, {}, "DELETE"},
      {"PATCH", std::string("x"), {}, "PATCH"},
      {"POST", std::nullopt, {}, "POST"},
  };
  for (const auto& c : cases) {
    const auto rid = create(c.method, server.url("/things"), c.headers, c.body);
    const Json head = send(rid);
    EXPECT_EQ(head.at("status"), 418) << c.method;
    EXPECT_EQ(head.at("statusText"), "I'm a teapot") << c.method;
    EXPECT_EQ(body(rid), "reply to " + c.sent_method);
    // The newest request is this one, since each case is finished before the next begins.
    const auto seen = server.requests().back();
    EXPECT_EQ(seen.method, c.sent_method);
    EXPECT_EQ(seen.body, c.body.value_or(""));
    // A body goes out with its own length and only the type the page gave.
    if (c.body || c.sent_method == "POST") {
      EXPECT_EQ(seen.header("Content-Length"), std::to_string(seen.body.size()));
    }
    // With no type from the page the header must be absent, not filled in with a default by the
    // transfer.
    EXPECT_EQ(seen.header("Content-Type"), c.headers.empty() ? std::nullopt : std::optional(c.headers[0].second));
    // "Expect: 100-continue" would make the client hold the body back for an interim reply, which
    // this server does not send.
    EXPECT_EQ(seen.header("Expect"), std::nullopt);
  }

  // Repeated names keep their order, an empty value is sent, and framing headers are the transfer's own.
  const auto rid = create("POST", server.url("/h"),
                          {{"X-Dup", "a"},
                           {"X-Dup", "b"},
                           {"X-Empty", ""},
                           {"Content-Length", "999"},
                           {"Host", "elsewhere.example"},
                           {"Authorization", "Bearer local"}},
                          std::string("four"));
  // The head and body are drained although their content does not matter here; what counts is what
  // the server recorded.
  send(rid);
  body(rid);
  const auto seen = server.requests().back();
  EXPECT_EQ(seen.all("X-Dup"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(seen.header("X-Empty"), "");
  // The page's 999 is replaced by the true length of "four". Sent as given, it would leave the
  // server waiting for bytes that never come.
  EXPECT_EQ(seen.header("Content-Length"), "4");
  // The host comes from the URL and not from the page's header, so a page cannot name a different
  // site to the server.
  EXPECT_EQ(seen.header("Host"), fmt::format("127.0.0.1:{}", server.port()));
  EXPECT_EQ(seen.header("Authorization"), "Bearer local");

  // HEAD: a head and at once the end.
  const auto head_rid = create("HEAD", server.url("/h"));
  EXPECT_EQ(send(head_rid).at("status"), 200);
  // The first read already answers the end, with no empty chunk before it.
  EXPECT_EQ(call("fetch_read_body", {{"rid", head_rid}}), std::pair(true, Json{{"done", true}}));
}

TEST_F(HttpFetch, RefusesWhatTheScopeOrTheStandardForbidsBeforeAnythingIsSent) {
  // Would answer 200 to anything, so a request that slipped past a check would succeed and be
  // recorded.
  TestServer server([](const SeenRequest&, Exchange& ex) { ex.reply(200, "OK", "x"); });
  const std::string local = server.url("/");
  struct Case {
    Json config;
    std::string error;
  };
  const auto cfg = [](std::string method, std::string url) {
    return Json{{"method", method}, {"url", url}, {"headers", Json::array()}};
  };
  // Takes the config by value, so each case changes one field of its own copy.
  auto with = [](Json c, const char* key, Json v) {
    c[key] = std::move(v);
    return c;
  };
  // The outside hosts use names and numbers reserved for documentation and testing, so even a
  // failed check would reach no real site. The error texts are exact, and a refused method or URL
  // is quoted as the page wrote it: "trace" stays in lower case.
  const Case cases[] = {
      {cfg("GET", "http://example.invalid/"), "url not allowed on the configured scope: http://example.invalid/"},
      {cfg("GET", "http://192.0.2.1:8080/v1"), "url not allowed on the configured scope: http://192.0.2.1:8080/v1"},
      {cfg("GET", "http://localhost.example.invalid:80/"),
       "url not allowed on the configured scope: http://localhost.example.invalid:80/"},
      {cfg("GET", "ftp://127.0.0.1:21/x"), "url not allowed on the configured scope: ftp://127.0.0.1:21/x"},
      {cfg("GET", "file:///etc/passwd"), "url not allowed on the configured scope: file:///etc/passwd"},
      // User-info cannot pose as the host, and no credentials travel in an address.
      {cfg("GET", "http://127.0.0.1:1@example.invalid/"), "urls with credentials are not supported"},
      {cfg("GET", "not a url"), "invalid url: not a url"},
      {cfg("CONNECT", local), "forbidden HTTP method: CONNECT"},
      {cfg("trace", local), "forbidden HTTP method: trace"},
      {cfg("GE T", local), "invalid HTTP method: GE T"},
      // A body travels only beside the request, never as JSON numbers.
      {with(cfg("POST", local), "data", Json::array({1})),
       "invalid args `clientConfig` for command `plugin:http|fetch`: a body travels beside the request, not as "
       "`data`"},
      {with(cfg("GET", local), "headers", Json::array({Json::array({"X-Evil", "a\r\nInjected: yes"})})),
       "invalid value for header X-Evil"},
      {with(cfg("GET", local), "headers", Json::array({Json::array({"Bad Name", "v"})})),
       "invalid header name: Bad Name"},
      {with(cfg("GET", local), "headers", Json::array({"X-Lone"})),
       "invalid args `clientConfig` for command `plugin:http|fetch`: `headers` must be a sequence of [name, value] "
       "pairs"},
      {Json{{"method", "GET"}}, "invalid args `clientConfig` for command `plugin:http|fetch`: missing field `url`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("fetch", {{"clientConfig", c.config}}), std::pair(false, Json(c.error))) << c.config;
  }
  // Needs start() because call() has no way to pass bytes. A single byte is enough to make this
  // GET invalid.
  EXPECT_EQ(wait(app_->start("plugin:http|fetch", Json{{"clientConfig", cfg("GET", local)}}, Bytes{1})),
            std::pair(false, Json("Request with GET/HEAD method cannot have body.")));
  // Has to come before the loop below, which does send requests.
  EXPECT_TRUE(server.requests().empty());

  // The loopback names of the scope are admitted.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    const auto rid = create("GET", server.url("/", host));
    EXPECT_EQ(send(rid).at("status"), 200) << host;
    EXPECT_EQ(body(rid), "x");
  }
}

TEST_F(HttpFetch, RedirectsAreFollowedHopByHopWithinTheScope) {
  // Filled in only once the server has its port. The handler holds it by reference and reads it
  // when a request for /cross arrives, which is after the assignment.
  std::string localhost_echo;
  TestServer server([&](const SeenRequest& req, Exchange& ex) {
    const auto to = [&](int status, std::string where) { ex.head(status, "Redirect", {{"Location", where}}, 0); };
    if (req.target == "/r303") return to(303, "/echo");
    if (req.target == "/r307") return to(307, "/echo");
    if (req.target == "/r302") return to(302, "/echo");
    if (req.target == "/same") return to(302, "/echo");
    if (req.target == "/cross") return to(302, localhost_echo);
    if (req.target == "/out") return to(302, "http://example.invalid/stolen");
    if (req.target == "/loop") return to(302, "/loop");
    // Echoes method, body and key separated by spaces. An empty body therefore leaves two spaces
    // in a row, as in "GET  Bearer k".
    ex.reply(200, "OK", req.method + " " + req.body + " " + req.header("Authorization").value_or("-"));
  });
  localhost_echo = server.url("/echo", "localhost");
  const Pairs typed{{"Content-Type", "application/json"}, {"Authorization", "Bearer k"}};
  struct Case {
    std::string path;
    std::string method;
    std::string final_url;
    std::string echo;  // what /echo saw: method, body, Authorization
  };
  // 303 and 302 turn a POST into a GET and drop its body. 307 repeats method and body, and a 302
  // after PUT does so too, because the change applies to POST alone there.
  const Case cases[] = {
      {"/r303", "POST", server.url("/echo"), "GET  Bearer k"},
      {"/r302", "POST", server.url("/echo"), "GET  Bearer k"},
      {"/r307", "POST", server.url("/echo"), "POST {} Bearer k"},
      {"/r307", "PUT", server.url("/echo"), "PUT {} Bearer k"},
      {"/same", "PUT", server.url("/echo"), "PUT {} Bearer k"},
      // Another origin (localhost is not 127.0.0.1): the key stays behind.
      {"/cross", "PUT", localhost_echo, "PUT {} -"},
  };
  for (const auto& c : cases) {
    const auto rid = create(c.method, server.url(c.path), typed, std::string("{}"));
    const Json head = send(rid);
    EXPECT_EQ(head.at("status"), 200) << c.path;
    EXPECT_EQ(head.at("url"), c.final_url) << c.path;
    EXPECT_EQ(body(rid), c.echo) << c.path << " " << c.method;
    const auto last = server.requests().back();
    // Once the body is dropped, the header describing it must go as well.
    if (c.echo.starts_with("GET")) {
      EXPECT_EQ(last.header("Content-Type"), std::nullopt) << c.path;
    }
  }

  // A hop out of the scope is refused, and nothing is sent there.
  const auto out = create("GET", server.url("/out"));
  // fetch accepted the first address, so the refusal of the next hop surfaces in fetch_send. It
  // also ends the request, and the id is unknown afterwards.
  EXPECT_EQ(call("fetch_send", {{"rid", out}}),
            std::pair(false, Json("url not allowed on the configured scope: http://example.invalid/stolen")));
  EXPECT_EQ(call("fetch_read_body", {{"rid", out}}), std::pair(false, Json(fmt::format("unknown request id {}", out))));

  // Without redirections the redirect itself is the answer.
  const auto as_is = create("GET", server.url("/out"), {}, std::nullopt, {{"maxRedirections", 0}});
  // The same out-of-scope target is no error here, because it is only reported to the page and not
  // visited.
  const Json head = send(as_is);
  EXPECT_EQ(head.at("status"), 302);
  // The whole list is compared in order, including the length and connection headers the test
  // server adds.
  EXPECT_EQ(head.at("headers"), Json::parse(R"([["Location", "http://example.invalid/stolen"], ["Content-Length", "0"],
                                                 ["Connection", "close"]])"));
  EXPECT_EQ(body(as_is), "");

  const auto before = server.requests().size();
  const auto loop = create("GET", server.url("/loop"), {}, std::nullopt, {{"maxRedirections", 3}});
  EXPECT_EQ(call("fetch_send", {{"rid", loop}}), std::pair(false, Json("too many redirects")));
  // The first request plus three followed redirects make four; the redirect in the fourth answer
  // exceeds the limit and is not followed.
  EXPECT_EQ(server.requests().size() - before, 4u);
}

TEST_F(HttpFetch, CancellingAtAnyStageEndsTheTransferAndForgetsTheRequest) {
  // Counts connections the client closed. Atomic because the handler adds to it while the test
  // reads it, and declared first so that it outlives the server.
  std::atomic<int> closed{0};
  TestServer server([&](const SeenRequest& req, Exchange& ex) {
    if (req.target == "/hold-head") {
      if (ex.wait_closed()) ++closed;
      return;
    }
    ex.head(200, "OK");
    ex.chunk("first");
    if (ex.wait_closed()) ++closed;
  });
  const auto wait_closed = [&](int n) {
    // Waits at most 200 times 25 ms, five seconds, since the server notices a closed connection
    // only some time after the cancel is answered.
    for (int i = 0; i < 200 && closed < n; ++i) std::this_thread::sleep_for(25ms);
    return closed.load();
  };

  // During the body, with a read waiting.
  auto rid = create("GET", server.url("/stream"));
  send(rid);
  EXPECT_EQ(text_of(call("fetch_read_body", {{"rid", rid}}).second), "first");
  // The server sends nothing after "first", so this read is sure to be outstanding when the cancel
  // arrives.
  auto read = start("fetch_read_body", rid);
  EXPECT_EQ(call("fetch_cancel", {{"rid", rid}}), std::pair(true, Json(nullptr)));
  // The waiting read must be answered with an error; left alone, the page's promise would never
  // settle.
  EXPECT_EQ(wait(read), std::pair(false, Json("request cancelled")));
  // Forgetting the id is not enough: the connection itself has to close, or the server would go on
  // streaming to nobody.
  EXPECT_EQ(wait_closed(1), 1) << "the server still holds the connection";
  EXPECT_EQ(call("fetch_read_body", {{"rid", rid}}), std::pair(false, Json(fmt::format("unknown request id {}", rid))));
  EXPECT_EQ(call("fetch_cancel", {{"rid", rid}}), std::pair(false, Json(fmt::format("unknown request id {}", rid))));

  // While the head is awaited.
  rid = create("GET", server.url("/hold-head"));
  auto sending = start("fetch_send", rid);
  // Confirms that the send is really waiting before it is cancelled; otherwise this would test a
  // different stage.
  EXPECT_FALSE(answered_within(sending, 100ms));
  EXPECT_EQ(call("fetch_cancel", {{"rid", rid}}), std::pair(true, Json(nullptr)));
  EXPECT_EQ(wait(sending), std::pair(false, Json("request cancelled")));
  EXPECT_EQ(wait_closed(2), 2);

  // The body alone: only once there is a response.
  rid = create("GET", server.url("/stream"));
  // This refusal changes nothing, so the same request can still be sent and its body cancelled
  // below.
  EXPECT_EQ(call("fetch_cancel_body", {{"rid", rid}}),
            std::pair(false, Json(fmt::format("request {} has no response yet", rid))));
  send(rid);
  EXPECT_EQ(call("fetch_cancel_body", {{"rid", rid}}), std::pair(true, Json(nullptr)));
  EXPECT_EQ(wait_closed(3), 3);
  EXPECT_EQ(call("fetch_read_body", {{"rid", rid}}), std::pair(false, Json(fmt::format("unknown request id {}", rid))));

  // Never sent.
  rid = create("GET", server.url("/stream"));
  // The closed count is not checked here, because how far the transfer had come when it was
  // cancelled is a matter of timing.
  EXPECT_EQ(call("fetch_cancel", {{"rid", rid}}), std::pair(true, Json(nullptr)));
  EXPECT_EQ(call("fetch_send", {{"rid", rid}}), std::pair(false, Json(fmt::format("unknown request id {}", rid))));
}

TEST_F(HttpFetch, ASlowStreamHoldsUpNeitherOtherRequestsNorOtherCommands) {
  Gate release;
  // Three behaviours by target: an immediate reply, a head held behind the gate, and a stream
  // whose second piece is held behind the same gate.
  TestServer server([&](const SeenRequest& req, Exchange& ex) {
    if (req.target == "/quick") return (void)ex.reply(200, "OK", "quick body");
    if (req.target == "/slow-head") {
      if (release.wait()) ex.reply(200, "OK", "late");
      return;
    }
    ex.head(200, "OK");
    ex.chunk("a1");
    if (release.wait()) ex.chunk("a2");
    ex.end();
  });
  // One stream waits for its head, another for its next piece.
  const auto held_head = create("GET", server.url("/slow-head"));
  auto held_send = start("fetch_send", held_head);
  const auto stream = create("GET", server.url("/stream"));
  send(stream);
  EXPECT_EQ(text_of(call("fetch_read_body", {{"rid", stream}}).second), "a1");
  auto held_read = start("fetch_read_body", stream);

  // With a send and a read both outstanding, complete requests must still run from start to end,
  // three in a row.
  for (int i = 0; i < 3; ++i) {
    const auto quick = create("GET", server.url("/quick"));
    EXPECT_EQ(send(quick).at("status"), 200);
    EXPECT_EQ(body(quick), "quick body");
  }
  // Shows that both were held throughout, so the quick requests really did overlap them.
  EXPECT_FALSE(answered_within(held_send, 10ms));
  EXPECT_FALSE(answered_within(held_read, 10ms));

  // One opening for each of the two waiting handlers. Which goes first is not fixed, so the test
  // waits for both and relies on no order between them.
  release.open();
  release.open();
  auto [ok, part] = wait(held_read);
  ASSERT_TRUE(ok) << part;
  EXPECT_EQ(text_of(part), "a2");
  // Only the end is left after "a2", so the rest of the body is empty.
  EXPECT_EQ(body(stream), "");
  EXPECT_EQ(wait(held_send).first, true);
  EXPECT_EQ(body(held_head), "late");
}

TEST_F(HttpFetch, ALargeBodyThatIsReadLateArrivesWholeAndInOrder) {
  // Four times what is buffered before the transfer pauses for the reader.
  std::string pattern(4 * http::kBodyHighWater, '\0');
  // The first term repeats after 256 bytes, so the second adds one more every 4099 bytes to tell
  // distant blocks apart. At index 4099 the value is 22, where the first term alone would give 21.
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>((i * 7 + i / 4099) & 0xff);
  TestServer server([&](const SeenRequest&, Exchange& ex) {
    // Announces the full size, so a body cut short would count as a failure and not as an early
    // end.
    ex.head(200, "OK", {}, pattern.size());
    ex.write(pattern);
  });
  const auto rid = create("GET", server.url("/big"));
  send(rid);
  std::this_thread::sleep_for(300ms);  // the transfer fills its buffer and pauses
  std::string got;
  std::size_t largest = 0;
  // No bound on the count of reads: the loop leaves at the end of the body or at the first failed
  // read.
  for (;;) {
    auto [ok, part] = call("fetch_read_body", {{"rid", rid}});
    ASSERT_TRUE(ok) << part;
    if (part.at("done").get<bool>()) break;
    largest = std::max(largest, part.at("chunk").size());
    got += text_of(part);
  }
  EXPECT_EQ(got.size(), pattern.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print both bodies in full.
  EXPECT_TRUE(got == pattern);
  // However much has piled up in the buffer, a single read hands over no more than this limit.
  EXPECT_LE(largest, http::kBodyMaxChunk);
}

TEST_F(HttpFetch, FailuresAreReportedAsFailuresNotAsAShortBody) {
  // A server that goes away after part of the promised body.
  TestServer server([](const SeenRequest&, Exchange& ex) {
    // Promises 100 bytes, and the handler returns after writing 10.
    ex.head(200, "OK", {}, 100);
    ex.write("ten bytes!");
  });
  const auto rid = create("GET", server.url("/cut"));
  send(rid);
  std::string got;
  std::pair<bool, Json> last;
  // Reads by hand because body() would record the expected error as a test failure. The last
  // answer is kept for the checks below.
  for (int i = 0; i < 10; ++i) {
    last = call("fetch_read_body", {{"rid", rid}});
    if (!last.first || last.second.at("done").get<bool>()) break;
    got += text_of(last.second);
  }
  // What arrived before the break is still delivered; the error follows it.
  EXPECT_EQ(got, "ten bytes!");
  // Ending with "done" here would make a cut body look complete to the page.
  ASSERT_FALSE(last.first) << last.second;
  EXPECT_TRUE(last.second.get<std::string>().starts_with("error reading the response body: ")) << last.second;
  EXPECT_EQ(call("fetch_read_body", {{"rid", rid}}), std::pair(false, Json(fmt::format("unknown request id {}", rid))));

  // Nothing listens on a port the test just had and closed.
  int closed_port;
  {
    // Lives only for this block. Its destruction gives up the port, leaving a number where a
    // connection should be refused.
    TestServer gone([](const SeenRequest&, Exchange&) {});
    closed_port = gone.port();
  }
  const std::string url = fmt::format("http://127.0.0.1:{}/v1/models", closed_port);
  const auto refused = create("GET", url);
  // As with the missing answer, fetch gives out an id first and the failed connection is reported
  // by fetch_send, with the URL in the message.
  auto [ok, error] = call("fetch_send", {{"rid", refused}});
  EXPECT_FALSE(ok);
  EXPECT_TRUE(error.get<std::string>().starts_with(fmt::format("error sending request for url ({}): ", url))) << error;
  EXPECT_EQ(call("fetch_read_body", {{"rid", refused}}),
            std::pair(false, Json(fmt::format("unknown request id {}", refused))));
}

TEST_F(HttpFetch, CommandsCheckTheirRequestId) {
  EXPECT_EQ(call("fetch_send", {{"rid", 999}}), std::pair(false, Json("unknown request id 999")));
  // A missing "rid" is an argument error that names the command, distinct from an id that is
  // merely unknown.
  EXPECT_EQ(call("fetch_send", Json::object()),
            std::pair(false, Json("invalid args `rid` for command `plugin:http|fetch_send`: command "
                                  "plugin:http|fetch_send missing required key rid")));
  TestServer server([](const SeenRequest&, Exchange& ex) { ex.reply(200, "OK", "x"); });
  const auto rid = create("GET", server.url("/"));
  EXPECT_EQ(call("fetch_read_body", {{"rid", rid}}),
            std::pair(false, Json(fmt::format("request {} has no response yet", rid))));
  send(rid);
  // The id is still known because the body has not been read to its end, so a second send gets its
  // own error and not "unknown request id".
  EXPECT_EQ(call("fetch_send", {{"rid", rid}}),
            std::pair(false, Json(fmt::format("request {} was already sent", rid))));
}

}  // namespace
}  // namespace marglets::shell
