/*
 * Runs the local model server commands in a headless app and gives tests the means to look at the
 * result from outside: status events, processes and HTTP answers. LlmTest points the user data
 * folder at a temporary one, builds the app and listens for status events; a test then installs
 * model files, swaps the app if it needs other options, and issues commands. Events are compared
 * as JSON text, which status_json builds for the expected side. Process helpers read /proc, so
 * they see what the system sees and not what the manager believes. Replacing the app or ending the
 * test stops the server first.
 */
#pragma once
// A headless app with the model server manager, the small test model installed under a supported name in
// a temporary data folder, the page's status events, a captured log and a plain HTTP client.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/paths.h"
#include "local_llm/local_llm.h"
#include "platform/processes.h"
#include "shell/headless.h"
#include "shell/log.h"
#include "support/log_capture.h"
#include "support/module_app.h"
#include "support/temp_dir.h"

namespace marglets::testing {

namespace fs = std::filesystem;

inline const fs::path kFixtures = MARGLETS_FIXTURES_DIR;
inline constexpr const char* kE4B = "gemma-4-E4B-it-Q4_K_M.gguf";
inline constexpr const char* kE2B = "gemma-4-E2B-it-Q8_0.gguf";
inline constexpr const char* kEvent = "local-llm:status-changed";

inline fs::path test_models_dir() {
  // A variable that is set but empty counts as not set, so the build's default folder is used.
  if (const char* dir = std::getenv("MARGLETS_TEST_MODELS_DIR"); dir != nullptr && *dir != '\0') return dir;
  return MARGLETS_DEFAULT_TEST_MODELS_DIR;
}

// The model server commands with the manager built from `options`; a destroyed window stops the server in the
// background, as the program has it.
inline std::unique_ptr<shell::HeadlessApp> make_llm_app(local_llm::LocalLlmOptions options = {}) {
  // The callback moves out of a parameter it holds by reference, so it must run just once and
  // before this function returns.
  return make_module_app({local_llm::append_local_llm_commands}, [&options](shell::Builder& builder) {
    builder.manage(std::make_shared<local_llm::LocalLlmManager>(std::move(options)));
    builder.on_window_event([](const shell::AppHandle& app, const shell::WindowEvent& event) {
      if (event.kind != shell::WindowEventKind::Destroyed) return;
      // The app handle is captured by value because the task can outlive the event handler and its
      // reference.
      app.runtime().spawn([app] { local_llm::stop_local_llm(app, app.state<local_llm::LocalLlmManager>()); });
    });
  });
}

// Pass nullptr for a field that should be JSON null. The order of the keys matters, since tests
// compare the dumped text.
inline Json status_json(const char* status, Json url, Json model, Json error) {
  return Json{
      {"status", status}, {"url", std::move(url)}, {"modelFile", std::move(model)}, {"error", std::move(error)}};
}

// Children of this process running `program` (other programs' servers on the machine are left out).
inline std::vector<pid_t> our_processes(const fs::path& program) {
  std::vector<pid_t> out;
  for (pid_t pid : platform::processes_running(program)) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself contain spaces or a closing one, so
    // parsing starts after the last. From 123 (llama-server) S 45 it reads state S and parent 45.
    const auto close = text.rfind(')');
    // The process can end between the listing and the read, which leaves the text empty.
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    // A zombie is still listed until it is reaped, but no longer runs anything, so it is left out.
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == ::getpid() && state != 'Z') {
      out.push_back(pid);
    }
  }
  return out;
}

inline bool process_exists(pid_t pid) {
  // Also true for a zombie, so a false result means that the process has ended and been reaped.
  return fs::exists("/proc/" + std::to_string(pid));
}

inline std::vector<std::string> cmdline_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> words;
  std::size_t start = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // The kernel ends each argument with a NUL, the last one included, so nothing is left over
    // after the loop.
    if (all[i] == '\0') {
      words.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  return words;
}

// The port of "http://127.0.0.1:<port>/v1".
inline int port_of(const Json& url) {
  const std::string text = url.get<std::string>();
  return std::stoi(text.substr(std::string("http://127.0.0.1:").size()));
}

struct HttpReply {
  // Stays 0 when the connection fails or no complete reply arrives, so a check for 200 fails
  // without an exception.
  int status = 0;
  std::string headers;
  std::string body;  // de-chunked
};

// One request with "Connection: close", read to the end of the connection.
inline HttpReply http_request(int port, const std::string& method, const std::string& path,
                              const std::string& body = {}) {
  HttpReply reply;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Applies to each receive: a server that falls silent for 30 seconds ends the read loop.
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return reply;
  }
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!body.empty()) {
    request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  request += "\r\n" + body;
  (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string raw;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) raw.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  const auto head_end = raw.find("\r\n\r\n");
  // HTTP/1.1 200 is 12 characters, with the status code at offset 9.
  if (head_end == std::string::npos || raw.size() < 12) return reply;
  reply.status = std::stoi(raw.substr(9, 3));
  reply.headers = raw.substr(0, head_end);
  std::string rest = raw.substr(head_end + 4);
  if (reply.headers.find("chunked") == std::string::npos) {
    reply.body = rest;
    return reply;
  }
  // Each chunk is a hexadecimal size line, the data and a line break. For a first chunk of 5 and
  // hello, the line ends at 1, the data starts at 3, and the next size line is at 1 + 2 + 5 + 2 =
  // 10. A size of 0 ends the body.
  for (std::size_t at = 0; at < rest.size();) {
    const auto line_end = rest.find("\r\n", at);
    if (line_end == std::string::npos) break;
    const auto size = std::stoul(rest.substr(at, line_end - at), nullptr, 16);
    if (size == 0) break;
    reply.body += rest.substr(line_end + 2, size);
    at = line_end + 2 + size + 2;
  }
  return reply;
}

// A fresh data folder with the test model under the supported names, and an app listening to the
// status events. Every test ends with the server stopped (the app cannot wind down its tasks otherwise).
class LlmTest : public ::testing::Test {
 protected:
  // The order of these members matters. The folder comes first because the others take its path,
  // and the app is destroyed before the environment variable and the folder go away.
  TempDir data_{"marglets-llm"};
  ScopedEnv user_{core::kUserDataDirEnv, data_.path().c_str()};
  std::unique_ptr<shell::HeadlessApp> app_;
  fs::path llm_dir_ = data_.path() / "models" / "llm";

  void SetUp() override {
    fs::create_directories(llm_dir_);
    use_app(make_llm_app());
  }
  void TearDown() override {
    if (app_) app_->invoke("local_llm_stop", Json::object(), std::chrono::seconds(30));
  }

  void use_app(std::unique_ptr<shell::HeadlessApp> app) {
    // The old app's server must be stopped while its manager is still there to do it.
    if (app_) app_->invoke("local_llm_stop", Json::object(), std::chrono::seconds(30));
    app_ = std::move(app);
    // Registered before the app is handed to the test, so the first starting event is not missed.
    app_->listen(kEvent);
  }

  void install(const char* name) {
    const auto model = test_models_dir() / "llama-test.gguf";
    // This ends only install, not the test that called it; the failure is still recorded.
    ASSERT_TRUE(fs::is_regular_file(model)) << model << " is missing: run scripts/test-models";
    fs::copy_file(model, llm_dir_ / name, fs::copy_options::overwrite_existing);
  }

  // The reference belongs to the current app, so fetch it again after use_app.
  local_llm::LocalLlmManager& manager() { return app_->handle().state<local_llm::LocalLlmManager>(); }

  fs::path server_program() {
    auto path = core::resolve_sidecar_binary(app_->handle(), "llama/llama-server");
    EXPECT_TRUE(path.has_value()) << path.error() << " Run scripts/sidecars.";
    return path ? *path : fs::path();
  }

  std::pair<bool, Json> invoke(const char* command, Json args = Json::object(),
                               std::chrono::seconds timeout = std::chrono::seconds(200)) {
    return app_->invoke(command, std::move(args), timeout);
  }
  Json ensure(const char* model) {
    auto [ok, value] = invoke("local_llm_ensure_running", Json{{"modelFile", model}});
    // Folds a failure into the same return type, so a test can compare the rejection text or read
    // the status from one value.
    return ok ? value : Json{{"rejected", value}};
  }

  // The status events so far, as their JSON text (key order included).
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& [name, payload] : app_->events()) {
      if (name == kEvent) out.push_back(payload.dump());
    }
    return out;
  }
  std::vector<std::string> events_since(std::size_t first) {
    auto all = events();
    // A start beyond the end is clamped, which gives an empty list and not an invalid range.
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end()};
  }
  std::vector<std::string> kinds_since(std::size_t first) {
    std::vector<std::string> out;
    for (const auto& e : events_since(first)) out.push_back(Json::parse(e)["status"].get<std::string>());
    return out;
  }

  // Waits until `done` holds for the events since `first`; false when the time is up.
  bool wait_events(std::size_t first, const std::function<bool(const std::vector<std::string>&)>& done,
                   std::chrono::seconds timeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      // The predicate sees only the status words, not the full events, and is called again with
      // the whole list each time.
      if (done(kinds_since(first))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

}  // namespace marglets::testing
