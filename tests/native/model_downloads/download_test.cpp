// models_download against a real HTTPS server on 127.0.0.1 with a throwaway certificate authority.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "https/https_server.h"
#include "model_downloads/model_downloads.h"
#include "model_downloads/support.h"
#include "support/temp_dir.h"

namespace marglets::model_downloads {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HttpsRoute;
using testing::read_all;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_all;

// The id must pass the whisper name rule, a "ggml-" prefix with a ".bin" suffix, or a download is
// refused before it reaches the server.
constexpr const char* kWhisperId = "ggml-test.bin";
constexpr const char* kLlmId = "test-model.gguf";

// Repeatable pseudo-random bytes: equal arguments give equal bodies, so a file on disk can be
// compared with what was served. Because the content does not repeat visibly, a piece written
// twice or at the wrong offset breaks the comparison, which a constant fill would hide.
std::string model_bytes(std::size_t size, unsigned seed = 1) {
  std::string out(size, '\0');
  // The seed shifts the starting state, giving tests with two models two different bodies. The
  // state must not be zero, since xor and shifts would then yield zeros forever.
  std::uint32_t x = 2463534242u + seed;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

// Sends the body in 64 KiB pieces with 25 ms between them. A 1 MiB body makes 16 pieces and takes
// roughly 400 ms, long enough to span several 100 ms progress intervals; a 1000-byte body fits in
// one piece.
HttpsRoute paced(std::string body) {
  HttpsRoute route;
  route.body = std::move(body);
  route.piece = 64 * 1024;
  route.piece_delay = 25ms;
  return route;
}

// Sends the first bytes of the body and then holds the connection open in silence until
// server_.release(). Tests use it to catch a download in mid-flight: they wait for
// server_.paused() to reach the expected count before acting.
HttpsRoute paused_after(std::string body, std::size_t bytes) {
  HttpsRoute route;
  route.body = std::move(body);
  route.cut_after = bytes;
  route.after_cut = HttpsRoute::AfterCut::PauseUntilReleased;
  return route;
}

// Each test gets its own data folder, certificate folder, app and server, so files, events and
// request counts start from nothing. The members at the end depend on one another and must keep
// their order.
class Downloads : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef MARGLETS_TEST_HOOKS
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so a build without the
    // hooks reports these tests as skipped, not failed.
    GTEST_SKIP() << "needs a build with MARGLETS_TEST_HOOKS (the local server stands in for the model hub)";
#endif
    // Subscribing before a test issues its first command lets events_of() see the started event
    // too.
    app_->listen(std::string(kProgressEvent));
  }

  // Only 127.0.0.1 may start a download; the certificate also names localhost, for redirects.
  Json args(const char* kind, const char* id, const std::string& url) {
    // requiredBytes is left out, so a test that wants the disk-space rule applied to a given size
    // adds the key itself.
    return Json{{"kind", kind}, {"modelId", id}, {"url", url}, {"name", "Test Model"}, {"size", "1 MB"}};
  }
  std::pair<bool, Json> download(Json a) {
    return app_->invoke("models_download", std::move(a), 60s);
  }
  // Returns the error text of a download that must fail. A cancelled download answers with an
  // object instead of a string, hence the dump as a fallback. The check is an EXPECT because
  // ASSERT macros cannot be used in a function that returns a value.
  std::string failure(Json a) {
    auto [ok, value] = download(std::move(a));
    EXPECT_FALSE(ok) << value.dump();
    return value.is_string() ? value.get<std::string>() : value.dump();
  }

  // The "models:progress" payloads of one model, in order.
  std::vector<Json> events_of(const std::string& model_id) {
    // The app's event list grows over the whole test, so after two downloads of one model this
    // returns the events of both runs. Tests that need one run's share take the size beforehand.
    std::vector<Json> out;
    for (auto& [name, payload] : app_->events()) {
      if (name == kProgressEvent && payload.value("modelId", "") == model_id) out.push_back(payload);
    }
    return out;
  }
  static std::vector<std::string> types(const std::vector<Json>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e["type"].get<std::string>());
    return out;
  }
  static std::vector<Json> of_type(const std::vector<Json>& events, const std::string& type) {
    std::vector<Json> out;
    for (const auto& e : events) {
      if (e["type"] == type) out.push_back(e);
    }
    return out;
  }

  // Pumps the app before each look at the predicate, so events and answers keep moving while the
  // test waits. Returns false once the limit has passed, which callers turn into a failed
  // assertion instead of a hang.
  template <class Pred>
  bool wait_until(Pred pred, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      app_->pump();
      if (pred()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Looks at a pending command without waiting for it. The first value says whether an answer has
  // arrived, not whether the command succeeded as in download(). The lock is needed because the
  // answer may be filled in from another thread.
  static std::pair<bool, Json> answer_now(const std::shared_ptr<shell::HeadlessApp::Pending>& p) {
    std::lock_guard lock(p->mutex);
    return {p->done, p->value};
  }

  fs::path models() const {
    return data_.path() / "models";
  }
  fs::path llm() const {
    return data_.path() / "models" / "llm";
  }
  // The registry the running commands share, taken from the app's state. An empty one after a
  // download shows that its entry was given back; a leftover entry would block the next download
  // of that model.
  DownloadRegistry& registry() {
    return app_->handle().state<DownloadRegistry>();
  }

  // Both folders come first so that they outlive the app and the server, which still use them
  // while shutting down.
  TempDir data_;
  TempDir pki_;
  std::unique_ptr<shell::HeadlessApp> app_ = testing::make_models_app();
  // Declared after the app so that it goes first: closing its connections ends any download still running.
  testing::HttpsServer server_{pki_.path()};
  // These variables are set after the app has been built, so the tests rely on the values being
  // read when a command runs, not when the app starts. ca_ must also follow server_, which
  // supplies the path of the authority's certificate.
  ScopedEnv user_data_{core::kUserDataDirEnv, data_.path().c_str()};
  ScopedEnv hosts_{"MARGLETS_TEST_DOWNLOAD_HOSTS", "127.0.0.1"};
  ScopedEnv ca_{"MARGLETS_TEST_CA_FILE", server_.ca_file().c_str()};
};

TEST_F(Downloads, FreshDownloadStreamsWithThrottledProgressAndRenamesThePartialFile) {
  const std::string body = model_bytes(1 << 20);
  server_.set_route("/m.bin", paced(body));
  auto a = args("whisper", kWhisperId, server_.url("/m.bin"));
  a["requiredBytes"] = body.size();
  a["name"] = "Whisper Tiny";
  a["size"] = "75 MB";

  // The clock starts before the command is sent, so the measured time covers at least the whole
  // transfer and the limit on progress events derived from it is never too tight.
  const auto started = std::chrono::steady_clock::now();
  auto [ok, value] = download(a);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  ASSERT_TRUE(ok) << value.dump();
  EXPECT_EQ(value, nullptr);

  EXPECT_EQ(read_all(models() / kWhisperId), body);
  EXPECT_FALSE(fs::exists(models() / "ggml-test.bin.partial"));
  EXPECT_TRUE(registry().empty());
  ASSERT_EQ(server_.requests().size(), 1u);
  // With no partial file there is nothing to resume, so the request must carry no Range header.
  EXPECT_FALSE(server_.requests()[0].range);

  const auto events = events_of(kWhisperId);
  // Started, at least two progress reports and complete make four. This is an ASSERT because
  // front() and back() below need a filled list.
  ASSERT_GE(events.size(), 4u) << Json(events).dump();
  // Comparing the dumped text pins the order of the keys as well as their values.
  EXPECT_EQ(
      events.front().dump(),
      R"({"type":"model-download-started","kind":"whisper","modelId":"ggml-test.bin","name":"Whisper Tiny","size":"75 MB","resumed":false})");
  EXPECT_EQ(events.back().dump(), R"({"type":"model-download-complete","kind":"whisper","modelId":"ggml-test.bin"})");
  const auto progress = of_type(events, "model-download-progress");
  // Everything between the first and the last event must be progress, so no second start and no
  // error can hide in the middle.
  EXPECT_EQ(progress.size(), events.size() - 2);
  // The first chunk reports at once; the rest at most one per 100 ms, plus the final one.
  EXPECT_LE(progress.front()["downloaded"].get<std::uint64_t>(), 64u * 1024);
  EXPECT_GE(progress.size(), 2u);
  // With 430 ms elapsed the limit is 430 / 100 + 2 = 6 reports, although 16 pieces arrived.
  EXPECT_LE(progress.size(), static_cast<std::size_t>(elapsed.count() / 100 + 2)) << elapsed.count() << " ms";
  std::uint64_t last = 0;
  for (const auto& p : progress) {
    EXPECT_EQ(p["total"], body.size());
    // The count must rise strictly, so the final report may not repeat a number already sent.
    // Starting from zero also rules out a first report without any bytes.
    EXPECT_GT(p["downloaded"].get<std::uint64_t>(), last);
    last = p["downloaded"].get<std::uint64_t>();
  }
  EXPECT_EQ(
      progress.back().dump(),
      R"({"type":"model-download-progress","kind":"whisper","modelId":"ggml-test.bin","downloaded":1048576,"total":1048576,"percent":100})");
}

TEST_F(Downloads, ModelAlreadyPresentOnlyReportsComplete) {
  fs::create_directories(llm());
  // The file's 12 bytes differ from the 1000 the route would serve. The download still counts as
  // done: being there under its final name is enough, and the content is neither compared nor
  // replaced.
  write_all(llm() / kLlmId, "already here");
  server_.set_route("/m.gguf", paced(model_bytes(1000)));
  auto [ok, value] = download(args("llm", kLlmId, server_.url("/m.gguf")));
  ASSERT_TRUE(ok) << value.dump();
  EXPECT_EQ(value, nullptr);
  // No started event either, so a page must be able to handle a complete event that comes alone.
  EXPECT_EQ(types(events_of(kLlmId)), std::vector<std::string>{"model-download-complete"});
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(read_all(llm() / kLlmId), "already here");
}

TEST_F(Downloads, ResumeAppendsA206AtThePartialSize) {
  const std::string body = model_bytes(600'000);
  fs::create_directories(llm());
  // The partial file is a true prefix of the body, so the joined file equals the original just
  // when the 206 is appended at the right place.
  write_all(llm() / "test-model.gguf.partial", body.substr(0, 250'000));
  server_.set_route("/m.gguf", paced(body));

  auto [ok, value] = download(args("llm", kLlmId, server_.url("/m.gguf")));
  ASSERT_TRUE(ok) << value.dump();
  EXPECT_EQ(read_all(llm() / kLlmId), body);
  ASSERT_EQ(server_.requests().size(), 1u);
  // Offsets count from zero: with 250,000 bytes on disk, the first one missing is number 250,000.
  EXPECT_EQ(server_.requests()[0].range, "bytes=250000-");

  const auto events = events_of(kLlmId);
  EXPECT_EQ(events.front()["resumed"], true);
  const auto progress = of_type(events, "model-download-progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_GT(progress.front()["downloaded"].get<std::uint64_t>(), 250'000u);  // counts the bytes already there
  // The total is that of the whole model, not the 350,000 bytes this answer carries; otherwise the
  // percentage would run past 100.
  EXPECT_EQ(progress.front()["total"], 600'000u);
  EXPECT_EQ(progress.back()["downloaded"], 600'000u);
}

TEST_F(Downloads, ServerIgnoringRangeStartsOver) {
  const std::string body = model_bytes(300'000);
  fs::create_directories(llm());
  // The filler differs from the body, so any of it left behind would show. Appending the full
  // answer to it would give 400,000 bytes instead of 300,000.
  write_all(llm() / "test-model.gguf.partial", std::string(100'000, 'X'));
  auto route = paced(body);
  route.range = HttpsRoute::Range::Ignore;
  server_.set_route("/m.gguf", route);

  auto [ok, value] = download(args("llm", kLlmId, server_.url("/m.gguf")));
  ASSERT_TRUE(ok) << value.dump();
  EXPECT_EQ(read_all(llm() / kLlmId), body);  // truncated first, not appended to
  EXPECT_EQ(server_.requests()[0].range, "bytes=100000-");
  const auto events = events_of(kLlmId);
  EXPECT_EQ(events.front()["resumed"], true);  // said before the server answered
  const auto progress = of_type(events, "model-download-progress");
  // The count starts again from zero along with the file. Had the old 100,000 bytes been kept in
  // it, the first report would already lie above 65,536.
  EXPECT_LE(progress.front()["downloaded"].get<std::uint64_t>(), 64u * 1024);
  EXPECT_EQ(progress.front()["total"], 300'000u);
}

// Answers to a resume that cannot be joined to the partial file. In each case the download must
// fail with the bytes on disk unchanged and no model file created.
TEST_F(Downloads, RefusedResumeAnswersLeaveThePartialFileAlone) {
  const std::string body = model_bytes(200'000);
  struct Case {
    const char* name;
    HttpsRoute::Range range;
    std::size_t partial_bytes;
    std::string error;
    // Filled in for the Claimed case, where the server sends this text as its Content-Range; the
    // other cases leave it empty.
    std::string content_range = {};
  };
  // In the second case the request asks for bytes from 200,000 on, but the last byte of the body
  // is number 199,999, hence the 416.
  const Case cases[] = {
      // A 206 from the wrong offset would splice the file together wrongly.
      {"wrong start", HttpsRoute::Range::WrongStart, 50'000,
       "Failed to download: unexpected Content-Range: bytes 0-199999/200000"},
      // The partial file already holds the whole model.
      {"nothing left", HttpsRoute::Range::Honour, 200'000, "Failed to download: HTTP 416 Range Not Satisfiable"},
      // The last byte's successor wraps around to the claimed length of 0.
      {"wrapping end", HttpsRoute::Range::Claimed, 50'000,
       "Failed to download: unexpected Content-Range: bytes 50000-18446744073709551615/0",
       "bytes 50000-18446744073709551615/0"},
  };
  fs::create_directories(llm());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpsRoute route;
    route.body = body;
    route.range = c.range;
    route.content_range = c.content_range;
    server_.set_route("/m.gguf", route);
    write_all(llm() / "test-model.gguf.partial", body.substr(0, c.partial_bytes));
    // Events pile up over the loop, so each case checks that it added exactly two: started and
    // error.
    const auto before = events_of(kLlmId).size();

    EXPECT_EQ(failure(args("llm", kLlmId, server_.url("/m.gguf"))), c.error);
    EXPECT_EQ(read_all(llm() / "test-model.gguf.partial"), body.substr(0, c.partial_bytes));
    // Even a partial file that holds every byte is not promoted to a model when the server answers
    // 416.
    EXPECT_FALSE(fs::exists(llm() / kLlmId));
    const auto events = events_of(kLlmId);
    ASSERT_EQ(events.size(), before + 2);
    EXPECT_EQ(
        events.back().dump(),
        Json({{"type", "model-download-error"}, {"kind", "llm"}, {"modelId", kLlmId}, {"error", c.error}}).dump());
  }
  // The entry must also be released between the cases, or the second one would fail with "Download
  // already in progress".
  EXPECT_TRUE(registry().empty());
}

TEST_F(Downloads, HttpErrorStatusFailsBeforeAnyFileIsOpened) {
  HttpsRoute route;
  route.status = 404;
  server_.set_route("/missing.bin", route);
  EXPECT_EQ(failure(args("whisper", kWhisperId, server_.url("/missing.bin"))),
            "Failed to download: HTTP 404 Not Found");
  EXPECT_FALSE(fs::exists(models() / "ggml-test.bin.partial"));
  // Started goes out before the server's answer is known, so a 404 still produces the pair. This
  // check has to come before the next download, which adds two more events for the same model.
  EXPECT_EQ(types(events_of(kWhisperId)), (std::vector<std::string>{"model-download-started", "model-download-error"}));

  // A status without a known reason phrase gets a fixed placeholder, so the message keeps its
  // shape.
  route.status = 599;
  server_.set_route("/odd.bin", route);
  EXPECT_EQ(failure(args("whisper", kWhisperId, server_.url("/odd.bin"))),
            "Failed to download: HTTP 599 <unknown status code>");
}

// Errors that occur before a response arrives begin with "Download failed: ", unlike a bad status
// ("Failed to download: ") or a body that breaks off ("Download stream error: ").
TEST_F(Downloads, FailuresBeforeTheHeadReportDownloadFailed) {
  server_.set_route("/m.bin", paced(model_bytes(1000)));
  // Nothing listens on a port that was just released.
  int closed_port = 0;
  {
    TempDir other_pki;
    testing::HttpsServer other(other_pki.path());
    closed_port = other.port();
  }
  const std::string refused =
      failure(args("whisper", kWhisperId, "https://127.0.0.1:" + std::to_string(closed_port) + "/m.bin"));
  // The prefix alone is compared, since the rest is the client's own wording.
  EXPECT_TRUE(refused.starts_with("Download failed: ")) << refused;

  // The certificate is checked: without the test authority the server is not trusted.
  {
    ScopedEnv no_ca("MARGLETS_TEST_CA_FILE", nullptr);
    const std::string untrusted = failure(args("whisper", kWhisperId, server_.url("/m.bin")));
    EXPECT_TRUE(untrusted.starts_with("Download failed: ")) << untrusted;
    EXPECT_NE(untrusted.find("certificate"), std::string::npos) << untrusted;
  }
  // Two attempts, two pairs: started is sent even when no connection comes about.
  EXPECT_EQ(types(events_of(kWhisperId)), (std::vector<std::string>{"model-download-started", "model-download-error",
                                                                    "model-download-started", "model-download-error"}));
  EXPECT_FALSE(fs::exists(models() / "ggml-test.bin.partial"));
  EXPECT_TRUE(registry().empty());
}

TEST_F(Downloads, FileFailuresAfterTheHeadKeepWhatWasWritten) {
  const std::string body = model_bytes(100'000);
  server_.set_route("/m.gguf", paced(body));
  // A directory under the partial file's name makes opening it for writing fail, after the server
  // has already answered.
  fs::create_directories(llm() / "test-model.gguf.partial");
  EXPECT_EQ(failure(args("llm", kLlmId, server_.url("/m.gguf"))),
            "Failed to open partial file: Is a directory (os error 21)");
  // The directory is empty, so fs::remove can delete it. If it stayed, the next attempt would stop
  // at the same error and never reach the rename.
  fs::remove(llm() / "test-model.gguf.partial");

  // Something in the model's place that a rename cannot replace: the bytes stay in the partial file.
  fs::create_directories(llm() / kLlmId / "inside");
  // A directory under the model's name does not count as a model already present, so this download
  // runs through to the rename.
  const auto error = failure(args("llm", kLlmId, server_.url("/m.gguf")));
  EXPECT_TRUE(error.starts_with("Failed to finalize download: ")) << error;
  EXPECT_EQ(read_all(llm() / "test-model.gguf.partial"), body);
  const auto events = events_of(kLlmId);
  EXPECT_EQ(events.back()["error"], error);
  // One error event from each of the two attempts.
  EXPECT_EQ(std::ranges::count(types(events), "model-download-error"), 2);
}

TEST_F(Downloads, RedirectsAreFollowedOverHttpsOnly) {
  const std::string body = model_bytes(100'000);
  server_.set_route("/file.bin", paced(body));
  // The first URL keeps the allow-list: localhost is not on it...
  EXPECT_EQ(failure(args("whisper", kWhisperId, server_.url("/file.bin", "localhost"))),
            "Model URL not allowed: " + server_.url("/file.bin", "localhost"));
  // ...but the hub's redirect to its file host is followed.
  HttpsRoute moved;
  moved.status = 302;
  moved.location = server_.url("/file.bin", "localhost");
  server_.set_route("/moved.bin", moved);
  auto [ok, value] = download(args("whisper", kWhisperId, server_.url("/moved.bin")));
  ASSERT_TRUE(ok) << value.dump();
  EXPECT_EQ(read_all(models() / kWhisperId), body);

  // A redirect to plain http is refused by the client and never fetched.
  fs::remove(models() / kWhisperId);
  const auto requests_before = server_.requests().size();
  HttpsRoute downgrade;
  downgrade.status = 301;
  downgrade.location = "http://127.0.0.1:" + std::to_string(server_.port()) + "/file.bin";
  server_.set_route("/downgrade.bin", downgrade);
  const auto error = failure(args("whisper", kWhisperId, server_.url("/downgrade.bin")));
  EXPECT_TRUE(error.starts_with("Download failed: ")) << error;
  EXPECT_NE(error.find("http"), std::string::npos) << error;
  // One more request, the one answered with the 301; its target must not show up in the list.
  EXPECT_EQ(server_.requests().size(), requests_before + 1);
  EXPECT_FALSE(fs::exists(models() / kWhisperId));
  EXPECT_EQ(events_of(kWhisperId).back()["error"], error);
}

// Checks made before a download begins. Unlike the failures above, these send no started event,
// leave no partial file and never contact the server.
TEST_F(Downloads, RefusedRequestsSendNoEventAndTouchNothing) {
  server_.set_route("/m.bin", paced(model_bytes(1000)));
  const std::string port = std::to_string(server_.port());
  struct Case {
    Json args;
    std::string error;
  };
  auto with = [&](const char* kind, const char* id, const std::string& url) { return args(kind, id, url); };
  // Builds a valid request whose one obstacle is the disk space it asks for.
  auto needing = [&](std::uint64_t bytes) {
    auto a = args("whisper", kWhisperId, server_.url("/m.bin"));
    a["requiredBytes"] = bytes;
    return a;
  };
  const Case cases[] = {
      {with("whisper", kWhisperId, "http://127.0.0.1:" + port + "/m.bin"),
       "Model URL not allowed: http://127.0.0.1:" + port + "/m.bin"},
      {with("whisper", kWhisperId, "https://example.com/m.bin"), "Model URL not allowed: https://example.com/m.bin"},
      {with("whisper", kWhisperId, "https://127.0.0.1@example.com/m.bin"),
       "Model URL not allowed: https://127.0.0.1@example.com/m.bin"},
      {with("whisper", kWhisperId, "file:///etc/passwd"), "Model URL not allowed: file:///etc/passwd"},
      {with("whisper", kWhisperId, "127.0.0.1/m.bin"), ""},  // no scheme: a parser error
      {with("whisper", "small.bin", server_.url("/m.bin")), "Unsupported modelId: small.bin"},
      {with("foo", kWhisperId, server_.url("/m.bin")), "Unsupported modelId: ggml-test.bin"},
      {needing(std::uint64_t{1} << 60), "Not enough disk space. Need at least 1073741825 GB free."},
  };
  for (const auto& c : cases) {
    const auto error = failure(c.args);
    // An empty error stands for a message that ends in the URL parser's own words, so just its
    // beginning is compared.
    if (c.error.empty()) {
      EXPECT_TRUE(error.starts_with("Invalid model URL: ")) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(events_of(kWhisperId).empty());
  EXPECT_TRUE(registry().empty());
  EXPECT_FALSE(fs::exists(models() / "ggml-test.bin.partial"));
}

TEST_F(Downloads, ShortBodyFailsKeepsThePartialFileAndResumesLater) {
  const std::string body = model_bytes(500'000);
  HttpsRoute cut;
  cut.body = body;
  // The server announces 500,000 bytes and stops after 100,000. The missing rest must count as an
  // error; taken as a normal end, it would leave a truncated model that looks finished.
  cut.cut_after = 100'000;
  server_.set_route("/m.gguf", cut);

  const auto error = failure(args("llm", kLlmId, server_.url("/m.gguf")));
  EXPECT_TRUE(error.starts_with("Download stream error: ")) << error;
  EXPECT_FALSE(fs::exists(llm() / kLlmId));  // never renamed into a model file
  // Every byte that arrived before the break is on disk, which is what lets the second download
  // ask for the remaining 400,000.
  EXPECT_EQ(read_all(llm() / "test-model.gguf.partial"), body.substr(0, 100'000));
  EXPECT_EQ(events_of(kLlmId).back()["type"], "model-download-error");

  server_.set_route("/m.gguf", paced(body));
  auto [ok, value] = download(args("llm", kLlmId, server_.url("/m.gguf")));
  ASSERT_TRUE(ok) << value.dump();
  EXPECT_EQ(server_.requests().back().range, "bytes=100000-");
  EXPECT_EQ(read_all(llm() / kLlmId), body);
}

TEST_F(Downloads, BodyWithoutLengthReportsNoTotal) {
  const std::string body = model_bytes(200'000);
  auto route = paced(body);
  // Without a Content-Length the client learns the size when the body ends. The download still
  // succeeds, but until then there is no total to report.
  route.send_length = false;
  server_.set_route("/m.gguf", route);
  auto [ok, value] = download(args("llm", kLlmId, server_.url("/m.gguf")));
  ASSERT_TRUE(ok) << value.dump();
  EXPECT_EQ(read_all(llm() / kLlmId), body);
  for (const auto& p : of_type(events_of(kLlmId), "model-download-progress")) {
    EXPECT_EQ(p["total"], 0u);
    // The percentage stays at zero even as the byte count grows, because there is nothing to
    // divide by.
    EXPECT_EQ(p["percent"], 0u);
  }
}

TEST_F(Downloads, StalledBodyEndsWithAStreamError) {
  // Shortens the stall limit to one second so that the test need not sit through the usual one.
  ScopedEnv stall("MARGLETS_TEST_DOWNLOAD_STALL_SECS", "1");
  const std::string body = model_bytes(300'000);
  server_.set_route("/m.gguf", paused_after(body, 64 * 1024));

  const auto error = failure(args("llm", kLlmId, server_.url("/m.gguf")));
  EXPECT_TRUE(error.starts_with("Download stream error: ")) << error;
  EXPECT_NE(error.find("too slow"), std::string::npos) << error;  // libcurl's own wording
  // What came before the stall stays in the partial file, so a stalled download can be resumed
  // like a broken one.
  EXPECT_EQ(read_all(llm() / "test-model.gguf.partial"), body.substr(0, 64 * 1024));
  EXPECT_EQ(events_of(kLlmId).back()["error"], error);
  EXPECT_TRUE(registry().empty());
}

TEST_F(Downloads, CancelOnASilentConnectionKeepsThePartialFileForAResume) {
  const std::string body = model_bytes(400'000);
  server_.set_route("/m.gguf", paused_after(body, 128 * 1024));
  auto pending = app_->start("models_download", args("llm", kLlmId, server_.url("/m.gguf")));
  const auto partial = llm() / "test-model.gguf.partial";
  // Waits for both sides: the server may have sent its 131,072 bytes before the client has written
  // them. The error_code overload keeps file_size from throwing while the file does not exist yet;
  // it then returns the largest possible value, which never matches.
  ASSERT_TRUE(wait_until([&] {
    std::error_code ec;
    return server_.paused() == 1 && fs::file_size(partial, ec) == 128u * 1024;
  }));

  // No byte arrives from here on; the cancel must still end the download.
  auto [cancel_ok, cancel_value] = app_->invoke("models_download_cancel", {{"kind", "llm"}, {"modelId", kLlmId}});
  EXPECT_TRUE(cancel_ok);
  EXPECT_EQ(cancel_value, nullptr);
  // The time limit is part of the test: a download that noticed the cancel just when data arrives
  // would never answer here.
  auto [ok, value] = app_->wait(pending, 10s);
  EXPECT_FALSE(ok);
  // A kind beside the text the user reads, so the page tells a cancel from a failure.
  EXPECT_EQ(value, (Json{{"message", "Download cancelled"}, {"kind", "download_cancelled"}}));
  const auto kinds = types(events_of(kLlmId));
  EXPECT_EQ(kinds.front(), "model-download-started");
  // A cancel sends neither an error nor a complete event, so the page learns of it from the
  // command's answer alone.
  EXPECT_EQ(std::ranges::count(kinds, "model-download-error"), 0);
  EXPECT_EQ(std::ranges::count(kinds, "model-download-complete"), 0);
  EXPECT_EQ(read_all(llm() / "test-model.gguf.partial"), body.substr(0, 128 * 1024));
  EXPECT_TRUE(registry().empty());

  // Lets go of the reply still parked on the server before the route is replaced for the second
  // attempt.
  server_.release();
  server_.set_route("/m.gguf", paced(body));
  auto [again_ok, again] = download(args("llm", kLlmId, server_.url("/m.gguf")));
  ASSERT_TRUE(again_ok) << again.dump();
  // 128 * 1024 = 131,072, the size the cancelled download left behind.
  EXPECT_EQ(server_.requests().back().range, "bytes=131072-");
  EXPECT_EQ(read_all(llm() / kLlmId), body);
}

TEST_F(Downloads, SecondDownloadOfTheSameModelIsRejectedWhileTheFirstGoesOn) {
  const std::string body = model_bytes(300'000);
  server_.set_route("/m.gguf", paused_after(body, 64 * 1024));
  auto first = app_->start("models_download", args("llm", kLlmId, server_.url("/m.gguf")));
  // The first download must hold its registry entry before the second one starts, and a paused
  // connection proves that it does.
  ASSERT_TRUE(wait_until([&] { return server_.paused() == 1; }));
  // The first download may still report progress meanwhile; the second must add no event of its own.
  const auto not_progress = [&] {
    const auto t = types(events_of(kLlmId));
    return t.size() - static_cast<std::size_t>(std::ranges::count(t, "model-download-progress"));
  };
  const auto events_before = not_progress();

  EXPECT_EQ(failure(args("llm", kLlmId, server_.url("/m.gguf"))), "Download already in progress: test-model.gguf");
  EXPECT_EQ(not_progress(), events_before);
  EXPECT_EQ(server_.requests().size(), 1u);
  // The rejected download must not remove the entry on its way out, since that entry belongs to
  // the first.
  EXPECT_FALSE(registry().empty());  // the first still owns its entry and can be cancelled

  server_.release();
  auto [ok, value] = app_->wait(first, 30s);
  ASSERT_TRUE(ok) << value.dump();
  EXPECT_EQ(read_all(llm() / kLlmId), body);
  // One started event across both calls: the rejected one never announced itself.
  EXPECT_EQ(std::ranges::count(types(events_of(kLlmId)), "model-download-started"), 1);
  EXPECT_TRUE(registry().empty());
}

TEST_F(Downloads, TwoModelsAtOnceHoldNoOtherCommandUp) {
  // Different seeds give the two models different content, so files swapped between the downloads
  // would fail the comparisons at the end.
  const std::string whisper = model_bytes(300'000, 2);
  const std::string llm_body = model_bytes(300'000, 3);
  server_.set_route("/w.bin", paused_after(whisper, 64 * 1024));
  server_.set_route("/l.gguf", paused_after(llm_body, 64 * 1024));
  auto w = app_->start("models_download", args("whisper", kWhisperId, server_.url("/w.bin")));
  auto l = app_->start("models_download", args("llm", kLlmId, server_.url("/l.gguf")));
  // Two connections paused at the same time show that the second download did not wait for the
  // first to finish.
  ASSERT_TRUE(wait_until([&] { return server_.paused() == 2; }));

  // Both downloads now block their tasks; other commands, tasks included, are still answered.
  auto [status_ok, status] = app_->invoke("models_get_status", {{"kind", "llm"}, {"modelId", kLlmId}}, 5s);
  EXPECT_TRUE(status_ok) << status.dump();
  EXPECT_EQ(status.dump(), R"({"downloaded":false})");
  auto [list_ok, list] = app_->invoke("models_list_local_llm_files", Json::object(), 5s);
  EXPECT_TRUE(list_ok) << list.dump();
  auto [free_ok, free_bytes] = app_->invoke("models_free_disk_bytes", Json::object(), 5s);
  EXPECT_TRUE(free_ok) << free_bytes.dump();
  // Both are still unanswered, so the commands above really ran alongside them and not after them.
  EXPECT_FALSE(answer_now(w).first);
  EXPECT_FALSE(answer_now(l).first);

  server_.release();
  auto [w_ok, w_value] = app_->wait(w, 30s);
  auto [l_ok, l_value] = app_->wait(l, 30s);
  ASSERT_TRUE(w_ok) << w_value.dump();
  ASSERT_TRUE(l_ok) << l_value.dump();
  EXPECT_EQ(read_all(models() / kWhisperId), whisper);
  EXPECT_EQ(read_all(llm() / kLlmId), llm_body);
  EXPECT_EQ(events_of(kWhisperId).back()["type"], "model-download-complete");
  EXPECT_EQ(events_of(kLlmId).back()["type"], "model-download-complete");
}

}  // namespace
}  // namespace marglets::model_downloads
