// The manager against the real llama-server and the small test model.
#include <signal.h>
#include <sys/socket.h>

#include <future>
#include <regex>

#include "local_llm/internal.h"
#include "local_llm/support.h"

namespace marglets::local_llm {
namespace {

namespace fs = std::filesystem;

using testing::kE2B;
using testing::kE4B;
using testing::status_json;

// Both supported names are installed from the same small test file, so switching models changes
// the name and options but not the content.
class RealServer : public testing::LlmTest {
 protected:
  void SetUp() override {
    LlmTest::SetUp();
    install(kE2B);
    install(kE4B);
  }

  // The port is chosen at run time, so the URL is taken from the status under test and everything
  // else is fixed.
  std::string running_event(const Json& status, const char* model) {
    return status_json("running", status["url"], model, nullptr).dump();
  }
};

TEST_F(RealServer, EnsureStartsAServerThatAnswersAndStopEndsIt) {
  // Set up before the start, so that the line announcing the port is captured too.
  testing::LogCapture log;
  const Json status = ensure(kE2B);
  ASSERT_EQ(status["status"], "running") << status;
  // Pins the loopback address: the URL must never name another interface.
  EXPECT_TRUE(std::regex_match(status["url"].get<std::string>(), std::regex(R"(http://127\.0\.0\.1:\d+/v1)")));
  EXPECT_EQ(events(), (std::vector<std::string>{status_json("starting", nullptr, kE2B, nullptr).dump(),
                                                running_event(status, kE2B)}));

  // The exact command line, run in the program's own folder.
  const auto pid = manager().server_pid();
  ASSERT_TRUE(pid);
  const auto program = server_program();
  // The port in the URL is used from here on, so the command line, the requests and the log line
  // are all checked against what the page was told.
  const int port = testing::port_of(status["url"]);
  const auto model_path = fs::absolute(llm_dir_ / kE2B).string();
  // The whole list is compared, so an added, dropped or reordered option fails here. The context
  // size of 16384 belongs to this model; the switching test checks the other one.
  EXPECT_EQ(testing::cmdline_of(*pid),
            (std::vector<std::string>{program.string(), "--model", model_path, "--host", "127.0.0.1", "--port",
                                      std::to_string(port), "--ctx-size", "16384", "--parallel", "1", "--n-gpu-layers",
                                      "999", "--jinja", "--no-webui"}));
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*pid) + "/cwd"), program.parent_path());

  // An OpenAI-compatible server: the model list and a streamed chat completion.
  EXPECT_EQ(testing::http_request(port, "GET", "/v1/models").status, 200);
  // With stream set, the answer arrives as data: lines in place of one JSON object, and
  // http_request returns them joined in the body.
  const auto chat = testing::http_request(
      port, "POST", "/v1/chat/completions",
      R"({"messages":[{"role":"user","content":"Summarise: hello"}],"stream":true,"max_tokens":16})");
  EXPECT_EQ(chat.status, 200);
  EXPECT_NE(chat.body.find("\"content\""), std::string::npos) << chat.body;
  // The stream ends in blank lines, which are cut off before the end marker is compared. For an
  // empty body the search gives npos, npos + 1 wraps to 0, and the check fails without reading out
  // of range.
  const auto last = chat.body.find_last_not_of("\r\n");
  EXPECT_TRUE(chat.body.substr(0, last + 1).ends_with("data: [DONE]")) << chat.body;

  // The server's output reaches the log under our target.
  EXPECT_TRUE(log.contains(
      fmt::format("[marglets_lib::local_llm][INFO] Starting llama.cpp server for {} on port {}", kE2B, port)));
  EXPECT_TRUE(log.contains("[marglets_lib::local_llm][INFO] [Local LLM] "));

  // Asking again for the running model changes nothing.
  EXPECT_EQ(invoke("local_llm_status").second, status);
  // Both the equal status and the same process id below are needed: the first shows that the URL
  // is kept, the second that no new server took over the port.
  EXPECT_EQ(ensure(kE2B), status);
  EXPECT_EQ(events().size(), 2U);
  EXPECT_EQ(manager().server_pid(), pid);

  const auto [ok, stopped] = invoke("local_llm_stop");
  EXPECT_TRUE(ok);
  EXPECT_EQ(stopped, status_json("idle", nullptr, nullptr, nullptr));
  // Compared as text, so the event and the command's answer agree down to the key order.
  EXPECT_EQ(events().back(), stopped.dump());
  EXPECT_FALSE(testing::process_exists(*pid));
  // Looks for leftovers by program, which would also find a second server that the manager no
  // longer knows about.
  EXPECT_TRUE(testing::our_processes(program).empty());
  EXPECT_EQ(invoke("local_llm_status").second, stopped);
}

TEST_F(RealServer, TwoEnsuresAtOnceSpawnOneServer) {
  // Neither call is waited for before the other is made, so the second arrives while the first may
  // still be loading the model.
  auto first = app_->start("local_llm_ensure_running", Json{{"modelFile", kE2B}});
  auto second = app_->start("local_llm_ensure_running", Json{{"modelFile", kE2B}});
  const auto a = app_->wait(first, std::chrono::seconds(200));
  const auto b = app_->wait(second, std::chrono::seconds(200));
  ASSERT_TRUE(a.first) << a.second;
  ASSERT_TRUE(b.first) << b.second;
  // Equal statuses include the URL, so both callers were given the same port.
  EXPECT_EQ(a.second, b.second);
  EXPECT_EQ(a.second["status"], "running");
  // One pair of events: the second call found the server running and announced nothing.
  EXPECT_EQ(kinds_since(0), (std::vector<std::string>{"starting", "running"}));
  EXPECT_EQ(testing::our_processes(server_program()).size(), 1U);
}

TEST_F(RealServer, SwitchingModelStopsTheOldServerThenStartsTheNew) {
  const Json first = ensure(kE2B);
  ASSERT_EQ(first["status"], "running") << first;
  const auto old_pid = manager().server_pid();
  // Leaves out the events of the first start, so only those of the switch are compared.
  const auto before = events().size();

  const Json second = ensure(kE4B);
  ASSERT_EQ(second["status"], "running") << second;
  // The idle event must come first. It shows that the old server was stopped before the new start
  // was announced, so two models are never loaded side by side.
  EXPECT_EQ(events_since(before), (std::vector<std::string>{status_json("idle", nullptr, nullptr, nullptr).dump(),
                                                            status_json("starting", nullptr, kE4B, nullptr).dump(),
                                                            running_event(second, kE4B)}));
  EXPECT_FALSE(testing::process_exists(*old_pid));
  const auto words = testing::cmdline_of(*manager().server_pid());
  // The program and its 14 arguments. The count guards the index below.
  ASSERT_EQ(words.size(), 15U);
  // Word 8 is the value after --ctx-size, counting the program as 0. This model gets 65536 where
  // the other gets 16384.
  EXPECT_EQ(words[8], "65536");
  EXPECT_EQ(testing::our_processes(server_program()).size(), 1U);
}

TEST_F(RealServer, UnsupportedModelIsRefusedAndTheRunningServerKeepsRunning) {
  const Json running = ensure(kE2B);
  ASSERT_EQ(running["status"], "running") << running;
  const auto pid = manager().server_pid();
  const auto before = events().size();

  EXPECT_EQ(ensure("model.gguf"), (Json{{"rejected", "Unsupported local LLM model: model.gguf"}}));
  // The event reports the refused name with a null URL although a server is up, so an error event
  // alone does not mean that the server is gone.
  EXPECT_EQ(events_since(before),
            (std::vector<std::string>{
                status_json("error", nullptr, "model.gguf", "Unsupported local LLM model: model.gguf").dump()}));
  EXPECT_EQ(manager().server_pid(), pid);
  // The process id could stay the same for a server that hangs, so it is also asked for an answer.
  EXPECT_EQ(testing::http_request(testing::port_of(running["url"]), "GET", "/v1/models").status, 200);
}

TEST_F(RealServer, PreferredPortTakenGivesAnotherFreePort) {
  // Held by "another program" (or already by one on this machine: the rule is the same).
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;  // as a server binds it, so connections of earlier tests in TIME_WAIT do not stop us
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kPreferredPort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    // Listening is needed, not just binding: on Linux two sockets with SO_REUSEADDR can share a
    // port as long as neither listens.
    ASSERT_EQ(::listen(fd, 1), 0);
  } else {
    // The only failure accepted is that someone else holds the port, which serves the test just as
    // well.
    ASSERT_EQ(errno, EADDRINUSE);
  }

  // The socket stays open during the whole start, so the port cannot become free halfway through.
  const Json status = ensure(kE2B);
  ::close(fd);
  ASSERT_EQ(status["status"], "running") << status;
  EXPECT_NE(testing::port_of(status["url"]), kPreferredPort);
  EXPECT_EQ(testing::http_request(testing::port_of(status["url"]), "GET", "/v1/models").status, 200);
}

TEST_F(RealServer, CrashesAreRestartedWithTheLastModelTwiceWithinAMinuteThenLeftInError) {
  ASSERT_EQ(ensure(kE2B)["status"], "running");
  const auto program = server_program();
  // The first two crashes are each followed by a restart; the third is not.
  for (int crash = 1; crash <= 3; ++crash) {
    SCOPED_TRACE(crash);
    const auto pid = manager().server_pid();
    ASSERT_TRUE(pid);
    const auto before = events().size();
    // SIGKILL cannot be caught, so the exit is sure to be reported as signal 9.
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);
    const std::string crashed =
        status_json("error", nullptr, kE2B, "Local LLM worker exited with code signal: 9 (SIGKILL)").dump();
    if (crash < 3) {
      // The three events are the crash, the new start and the server being ready.
      ASSERT_TRUE(wait_events(before, [](const auto& k) { return k.size() >= 3; }));
      const auto seen = events_since(before);
      EXPECT_EQ(seen[0], crashed);
      EXPECT_EQ(seen[1], status_json("starting", nullptr, kE2B, nullptr).dump());
      // Only the status is compared, since the URL depends on the port the restart found.
      EXPECT_EQ(Json::parse(seen[2])["status"], "running");
      EXPECT_NE(manager().server_pid(), pid);
    } else {
      ASSERT_TRUE(wait_events(before, [](const auto& k) { return !k.empty(); }));
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a restart would have begun by now
      // Exactly one event: no starting follows the third crash.
      EXPECT_EQ(events_since(before), (std::vector<std::string>{crashed}));
      EXPECT_FALSE(manager().server_pid());
      EXPECT_TRUE(testing::our_processes(program).empty());
      // The crash stays readable as the current status, for a page that missed the event.
      EXPECT_EQ(invoke("local_llm_status").second.dump(), crashed);
    }
  }
  // The page can still start it again by hand.
  EXPECT_EQ(ensure(kE2B)["status"], "running");
}

TEST_F(RealServer, RestartWithoutAModelUsesTheLastOneAfterAStop) {
  ASSERT_EQ(ensure(kE4B)["status"], "running");
  // The stop clears the model from the status, so the restart below must find the name somewhere
  // else.
  invoke("local_llm_stop");
  const auto [ok, status] = invoke("local_llm_restart", Json::object());
  ASSERT_TRUE(ok) << status;
  EXPECT_EQ(status["status"], "running");
  EXPECT_EQ(status["modelFile"], kE4B);

  // With a model given, that one.
  const auto [ok2, other] = invoke("local_llm_restart", Json{{"modelFile", kE2B}});
  ASSERT_TRUE(ok2) << other;
  EXPECT_EQ(other["modelFile"], kE2B);
  // The second restart ran while a server was up, so it must have ended that one before starting
  // its own.
  EXPECT_EQ(testing::our_processes(server_program()).size(), 1U);
}

// The application's end: the stop its exit event makes blocks until the server is gone; a destroyed window
// stops it in the background.
TEST_F(RealServer, TheStopAtExitAndAClosedWindowEndTheServer) {
  // Both rounds use the same app, so the second also shows that a server can be started again
  // after the exit stop.
  for (const bool exit_event : {true, false}) {
    SCOPED_TRACE(exit_event ? "exit" : "window destroyed");
    ASSERT_EQ(ensure(kE2B)["status"], "running");
    const auto pid = manager().server_pid();
    if (exit_event) {
      // Called directly on this thread. The process must be gone when it returns, so the next line
      // checks without waiting.
      stop_local_llm(app_->handle(), manager());
      EXPECT_FALSE(testing::process_exists(*pid));
    } else {
      app_->close_window("main");
      // Up to 500 rounds of 20 ms, about 10 seconds, as the background stop gives the test nothing
      // to wait on.
      for (int i = 0; i < 500 && testing::process_exists(*pid); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      EXPECT_FALSE(testing::process_exists(*pid));
    }
    // The process can vanish before the idle event is out. In the second round the idle of the
    // first cannot pass for it, because newer events of the second start lie behind it.
    ASSERT_TRUE(wait_events(0, [](const auto& k) { return !k.empty() && k.back() == "idle"; }));
    EXPECT_EQ(events().back(), status_json("idle", nullptr, nullptr, nullptr).dump());
  }
}

// The kernel's parent-death signal follows the thread that spawned the server: a start made from a
// thread that then ends must not take the server (and a "crash" report) with it.
TEST_F(RealServer, AServerStartedFromAShortLivedThreadOutlivesIt) {
  // The join makes sure that the thread has ended before the checks. An assertion inside only
  // leaves the lambda, so the process id is asserted again below.
  std::thread([&] { ASSERT_TRUE(start_local_llm(app_->handle(), manager(), kE2B).has_value()); }).join();
  const auto pid = manager().server_pid();
  ASSERT_TRUE(pid);
  // Time for a death signal to act and for the watchdog to report it.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_TRUE(testing::process_exists(*pid));
  EXPECT_EQ(manager().status().status, "running");
  EXPECT_EQ(kinds_since(0), (std::vector<std::string>{"starting", "running"}));
}

// A stop that comes right after a crash, while the granted restart is still waiting for the operation
// lock: whichever of the two runs first, no server is left running after the stop.
TEST_F(RealServer, AStopAfterACrashLeavesNoServerBehind) {
  ASSERT_EQ(ensure(kE2B)["status"], "running");
  const auto program = server_program();
  const auto before = events().size();
  // Takes the manager's own lock, which holds back the restart and the stop so that both are
  // pending at once.
  auto& op_lock = manager().shared()->op_lock;
  op_lock.lock();
  ASSERT_EQ(::kill(*manager().server_pid(), SIGKILL), 0);
  // The crash is reported while the lock is held, so the event does not depend on it. The result
  // is kept and asserted after the unlock, because leaving the test here would keep the lock and
  // block the stop in TearDown.
  const bool crashed = wait_events(before, [](const auto& k) { return !k.empty(); });
  auto stop = app_->start("local_llm_stop", Json::object());
  // Lets the stop reach the lock as well, so that either of the two may get it first.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  op_lock.unlock();
  ASSERT_TRUE(crashed);
  const auto [ok, status] = app_->wait(stop, std::chrono::seconds(60));
  EXPECT_TRUE(ok);
  // A restart that slipped through after the stop would show within this time.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(invoke("local_llm_status").second, status_json("idle", nullptr, nullptr, nullptr));
  EXPECT_TRUE(testing::our_processes(program).empty());
}

}  // namespace
}  // namespace marglets::local_llm
