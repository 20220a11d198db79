// Starts that fail before a server runs, the commands that need no server, and the faults only a
// stand-in server can show (ignoring SIGTERM, answering 503, exiting while being polled).
#include <signal.h>
#include <sys/stat.h>

#include <future>

#include "local_llm/support.h"

namespace marglets::local_llm {
namespace {

namespace fs = std::filesystem;

using testing::kE2B;
using testing::kE4B;
using testing::status_json;
using Clock = std::chrono::steady_clock;

// The base fixture leaves the model folder empty, so each test here decides for itself which model
// files exist.
class StartFailures : public testing::LlmTest {};

TEST_F(StartFailures, ModelFileMissingEmptyOrNotAFileEndsInErrorWithItsName) {
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"missing", [](const fs::path&) {}},
      {"empty", [](const fs::path& p) { testing::write_all(p, ""); }},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }},
  };
  // All three cases run against one app, so status events pile up from case to case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto path = llm_dir_ / kE4B;
    // Clears what the last case left behind. The empty file would otherwise still be at the path
    // when the folder case tries to create a directory there.
    fs::remove_all(path);
    c.make(path);
    // Marks where this case's events begin. With two events per case, the third case starts at
    // index 4.
    const auto before = events().size();
    const std::string text = std::string("Local model not found: ") + kE4B;
    EXPECT_EQ(ensure(kE4B), (Json{{"rejected", text}}));
    // The starting event is expected even though there is no usable file, so a failed start always
    // shows as a pair: starting, then error with the same model name.
    EXPECT_EQ(events_since(before), (std::vector<std::string>{status_json("starting", nullptr, kE4B, nullptr).dump(),
                                                              status_json("error", nullptr, kE4B, text).dump()}));
  }
}

TEST_F(StartFailures, ProgramMissingOrNotRunnableEndsInErrorWithItsText) {
  // With a good model file in place, the program is the one thing left that can fail.
  install(kE2B);
  // The script lies directly in the data folder, while the lookup below asks for
  // llama/llama-server, so the two cases do not get in each other's way.
  const auto not_executable = data_.path() / "llama-server";
  // The content is a valid script start, so only the file mode stands in the way. With no execute
  // bit set, exec fails with EACCES, which is error 13, even for root.
  testing::write_all(not_executable, "#!/bin/sh\n");
  ::chmod(not_executable.c_str(), 0644);
  // The error comes from the real lookup, so the first case checks that its text reaches the page
  // unchanged.
  const auto missing = core::resolve_sidecar_binary_from("llama/llama-server", data_.path(), std::nullopt);
  ASSERT_FALSE(missing);
  struct Case {
    Result<fs::path> program;
    std::string text;
  };
  const Case cases[] = {
      {missing,
       "Bundled helper binary not found: llama/llama-server. This Marglets build is missing required resources."},
      {not_executable, "Failed to spawn llama-server: Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A new app for each case starts with an empty event list, which is why the whole list can be
    // compared below. The lambda refers to an element of cases, which is still alive during the
    // ensure call.
    use_app(testing::make_llm_app({.resolve_server = [&](const shell::AppHandle&) { return c.program; }}));
    EXPECT_EQ(ensure(kE2B), (Json{{"rejected", c.text}}));
    EXPECT_EQ(events(), (std::vector<std::string>{status_json("starting", nullptr, kE2B, nullptr).dump(),
                                                  status_json("error", nullptr, kE2B, c.text).dump()}));
  }
}

TEST_F(StartFailures, RestartWithNothingToRestartFailsWithoutTouchingTheState) {
  // The app is new and no model was given, so there is neither a requested model nor an earlier
  // one to fall back on. The false in the pair marks a failed command.
  EXPECT_EQ(invoke("local_llm_restart", Json{{"modelFile", nullptr}}),
            (std::pair<bool, Json>{false, "No local LLM model selected"}));
  EXPECT_TRUE(events().empty());
  // Unlike a failed ensure, this refusal leaves no error in the state: the status is still idle
  // with every other field null.
  EXPECT_EQ(invoke("local_llm_status").second.dump(), status_json("idle", nullptr, nullptr, nullptr).dump());
}

TEST_F(StartFailures, ResolveModelFileKeepsOnlySupportedNames) {
  struct Case {
    Json args;
    const char* expected;
  };
  // The rows pin the order of choice: modelFile if it is supported, then configuredModelFile if
  // that is supported, then the E4B name. So model.gguf with E2B configured gives E2B, while a
  // supported modelFile wins over the configured one.
  const Case cases[] = {
      {Json::object(), kE4B},
      {{{"modelFile", kE2B}}, kE2B},
      {{{"modelFile", "model.gguf"}}, kE4B},
      {{{"modelFile", "model.gguf"}, {"configuredModelFile", kE2B}}, kE2B},
      {{{"modelFile", kE4B}, {"configuredModelFile", kE2B}}, kE4B},
      {{{"modelFile", nullptr}, {"configuredModelFile", "GEMMA-4-E2B-it-Q8_0.gguf"}}, kE4B},  // case matters
      {{{"modelFile", std::string(" ") + kE2B}}, kE4B},                                       // no trimming
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invoke("local_llm_resolve_model_file", c.args), (std::pair<bool, Json>{true, c.expected})) << c.args;
  }
  // Resolving a name is a plain question: it must not start anything or change the status.
  EXPECT_TRUE(events().empty());
}

// ---- faults only a stand-in server can show ----

class FakeServer : public testing::LlmTest {
 protected:
  // Initialised from data_, which is safe because the base class's members are built first. It
  // must stay above starts_env_, which takes its c_str().
  fs::path starts_ = data_.path() / "starts.txt";
  testing::ScopedEnv starts_env_{"FAKE_LLAMA_STARTS", starts_.c_str()};

  void SetUp() override {
    LlmTest::SetUp();
    // Has to follow the base SetUp, which creates the folder the model is copied into.
    install(kE2B);
  }
  // Replaces the app with one whose every start resolves to the fixture program. A test passes a
  // short limit only when it wants the readiness poll to run out.
  void use_fake(std::chrono::milliseconds ready_timeout = std::chrono::seconds(180)) {
    use_app(testing::make_llm_app({.ready_timeout = ready_timeout, .resolve_server = [](const shell::AppHandle&) {
                                     return Result<fs::path>(testing::kFixtures / "fake-llama-server");
                                   }}));
  }
  std::size_t start_count() {
    const auto text = testing::read_all(starts_);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
};

TEST_F(FakeServer, AServerIgnoringSigtermIsKilledFiveSecondsLaterAndOnlyThenIdle) {
  testing::ScopedEnv mode("FAKE_LLAMA_MODE", "ignore-term");
  use_fake();
  ASSERT_EQ(ensure(kE2B)["status"], "running");
  const auto pid = manager().server_pid();
  ASSERT_TRUE(pid);

  // Taken before the stop is issued, so the measured time covers the whole wait for the exit.
  const auto began = Clock::now();
  // Started without waiting, so that the state can be looked at while the stop is still in
  // progress.
  auto stop = app_->start("local_llm_stop", Json::object());
  // About half of the five seconds: long enough for the stop to be under way, well before the
  // kill.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(manager().status().status, "running");  // still waiting for the exit
  EXPECT_TRUE(testing::process_exists(*pid));
  const auto [ok, status] = app_->wait(stop, std::chrono::seconds(30));
  const auto took = Clock::now() - began;
  EXPECT_TRUE(ok);
  EXPECT_EQ(status, status_json("idle", nullptr, nullptr, nullptr));
  // The 100 ms below five seconds allow for timer slack. An early kill would still show up as a
  // much shorter time.
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_FALSE(testing::process_exists(*pid));
}

TEST_F(FakeServer, Answers503KeepThePollGoingAndA404MeansReady) {
  testing::ScopedEnv mode("FAKE_LLAMA_MODE", "busy-then-404");
  testing::ScopedEnv busy("FAKE_LLAMA_BUSY_SECONDS", "1.5");
  use_fake();
  const auto began = Clock::now();
  const Json status = ensure(kE2B);
  EXPECT_EQ(status["status"], "running") << status;
  // Had a 503 counted as ready, ensure would have returned before the 1.5 seconds were over.
  EXPECT_GE(Clock::now() - began, std::chrono::milliseconds(1500));
  // No error event in between: a busy answer is not taken as a failure either.
  EXPECT_EQ(kinds_since(0), (std::vector<std::string>{"starting", "running"}));
}

TEST_F(FakeServer, AServerThatNeverGetsReadyIsStoppedAtTheTimeLimit) {
  testing::ScopedEnv mode("FAKE_LLAMA_MODE", "never-ready");
  // Shortens the limit from the default 180 seconds so that the test reaches it quickly.
  use_fake(std::chrono::milliseconds(1200));
  const std::string text = "Timed out while starting local llama.cpp server";
  EXPECT_EQ(ensure(kE2B), (Json{{"rejected", text}}));
  // Giving up stops the server first, which reports idle and clears the model. The error that
  // follows therefore carries the text but no model name, unlike the errors of starts that fail
  // before a server runs.
  EXPECT_EQ(events(), (std::vector<std::string>{status_json("starting", nullptr, kE2B, nullptr).dump(),
                                                status_json("idle", nullptr, nullptr, nullptr).dump(),
                                                status_json("error", nullptr, nullptr, text).dump()}));
  EXPECT_FALSE(manager().server_pid());
  // Never started again; on a loaded machine the server can be stopped before it has even recorded its start.
  EXPECT_LE(start_count(), 1U);
}

TEST_F(FakeServer, AServerExitingDuringThePollFailsTheStartAndIsRestartedTwiceAtMost) {
  testing::ScopedEnv mode("FAKE_LLAMA_MODE", "exit-early");
  // Must exist before the first start, since the checks at the end also look for lines from the
  // server's own output.
  testing::LogCapture log;
  use_fake();
  const std::string text = "Local LLM worker exited with code exit status: 1";
  // Ensure returns when the first start has failed. The restarts go on in the background and are
  // waited for below.
  EXPECT_EQ(ensure(kE2B), (Json{{"rejected", text}}));

  // The start and its two restarts each go: starting, error (watchdog), idle, error (the failed start).
  const std::vector<std::string> one_start = {
      status_json("starting", nullptr, kE2B, nullptr).dump(),
      status_json("error", nullptr, kE2B, text).dump(),
      status_json("idle", nullptr, nullptr, nullptr).dump(),
      status_json("error", nullptr, nullptr, text).dump(),
  };
  std::vector<std::string> expected;
  // Three rounds of four events make twelve.
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), one_start.begin(), one_start.end());
  // Waits for at least twelve rather than exactly twelve, so that an extra event does not turn
  // into a timeout but shows in the comparison below.
  ASSERT_TRUE(wait_events(0, [&](const auto& k) { return k.size() >= expected.size(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // no third restart
  EXPECT_EQ(events(), expected);
  // One start asked for and two restarts. A third restart would make this 4 even if its events
  // were late.
  EXPECT_EQ(start_count(), 3U);
  EXPECT_TRUE(log.contains("[marglets_lib::local_llm][ERROR] [Local LLM] restart failed: " + text));
  EXPECT_TRUE(
      log.contains("[marglets_lib::local_llm][ERROR] [Local LLM] fake llama-server: error: failed to load model"));
  EXPECT_TRUE(log.contains("[marglets_lib::local_llm][INFO] [Local LLM] fake llama-server: loading model"));
}

// Another program takes the port between our check and the server's bind: its answers must not count as
// our server being ready (the page would send the user's text to it).
TEST_F(FakeServer, AStrangerOnThePortIsNotTakenForTheServer) {
  testing::ScopedEnv mode("FAKE_LLAMA_MODE", "squat-once");
  const auto squat_file = data_.path() / "squatter.txt";
  testing::ScopedEnv squat("FAKE_LLAMA_SQUAT", squat_file.c_str());
  // Owns the foreign process through the file that names it. The destructor cleans up even when an
  // assertion ends the test early.
  struct Squatter {
    fs::path file;
    int pid = 0, port = 0;
    ~Squatter() {
      // Reads the file again because the test may have ended before it filled in pid. If there is
      // no file, the read fails and pid keeps its 0.
      std::ifstream(file) >> pid;
      // The check matters: kill with pid 0 would signal the test's own process group.
      if (pid > 0) ::kill(pid, SIGKILL);
    }
  } squatter{squat_file};
  use_fake();

  const std::string text = "Local LLM worker exited with code exit status: 1";
  // The first start must fail with the server's exit, although something is answering on its port
  // by then.
  EXPECT_EQ(ensure(kE2B), (Json{{"rejected", text}}));
  // The file holds the process id first and the port second, and is read only after the failed
  // start.
  std::ifstream(squat_file) >> squatter.pid >> squatter.port;
  ASSERT_GT(squatter.port, 0);
  // The restart the watchdog granted finds the port taken and starts on another one.
  ASSERT_TRUE(wait_events(0, [](const auto& k) { return !k.empty() && k.back() == "running"; }));
  const Json status = invoke("local_llm_status").second;
  // The squatter lives until the end of the test, so the old port is still taken when the restart
  // picks one.
  EXPECT_NE(testing::port_of(status["url"]), squatter.port);
  // The failed start and the one restart. More would mean that the restart failed too.
  EXPECT_EQ(start_count(), 2U);
}

}  // namespace
}  // namespace marglets::local_llm
