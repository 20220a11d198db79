/*
 * Lets one process per folder win a file lock and has later launches send it their arguments over
 * a Unix socket. Claiming tries the lock first: the winner listens on a background thread, while a
 * loser connects, writes one JSON message and is done. The plugin claims during init, which
 * returns only if this launch is to go on running and otherwise ends the process on the spot.
 * Messages arrive on the listener thread and are posted to the main thread before the callback
 * sees them.
 */
#include "shell/plugins/single_instance/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "platform/unique_fd.h"
#include "shell/log.h"

namespace marglets::shell {
namespace single_instance {
namespace {

using platform::UniqueFd;
constexpr const char* kTarget = "marglets_lib::single_instance";
// 1 MiB; a longer message is dropped whole.
constexpr std::size_t kMaxMessage = 1 << 20;

// A path socket inside the folder when it fits, else an abstract name derived from the folder.
std::pair<sockaddr_un, socklen_t> socket_address(const std::filesystem::path& folder, bool& is_path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = (folder / ".marglets-instance.sock").string();
  // The strict comparison leaves room for the closing zero. With the 108 bytes Linux gives
  // sun_path, an 83-character folder makes a 107-character path and fits; one character more
  // switches to the abstract name.
  if (path.size() < sizeof(addr.sun_path)) {
    is_path = true;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return {addr, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1)};
  }
  is_path = false;
  const std::string name = "marglets-instance-" + std::to_string(std::hash<std::string>{}(folder.string()));
  // The zero byte left in front marks the name as abstract. No closing zero is written, so the
  // returned length is what ends the name.
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  return {addr, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())};
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the sender closes its end, which is what marks a message complete. The two seconds
// cover the whole message rather than each read, so a slow sender cannot hold up the listener
// thread for longer.
std::optional<std::string> read_message(int fd) {
  std::string out;
  char buf[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (out.size() <= kMaxMessage) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

}  // namespace

// Member order matters: members are destroyed in reverse after the destructor body, so the lock
// goes last, once the thread has ended and the socket file is gone. Released earlier, it would let
// a new instance create its socket file just in time for this one to unlink it.
struct Instance {
  UniqueFd lock;
  UniqueFd listener;
  UniqueFd wake;
  std::filesystem::path socket_path;  // empty for an abstract name
  std::jthread thread;

  ~Instance() {
    // The thread polls without a timeout and does not look at jthread's stop request, so this
    // write is what lets the join return.
    if (wake) {
      const std::uint64_t one = 1;
      (void)!::write(wake.get(), &one, sizeof one);
    }
    if (thread.joinable()) thread.join();
    if (!socket_path.empty()) ::unlink(socket_path.c_str());
  }
};

Claim claim(const std::filesystem::path& folder, const std::vector<std::string>& args, const std::string& cwd,
            InstancePtr& out, std::function<void(std::vector<std::string>, std::string)> on_message) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  UniqueFd lock(::open((folder / ".marglets-instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock) return Claim::Failed;
  bool is_path = false;
  auto [addr, len] = socket_address(folder, is_path);

  // The lock belongs to the open file, so the kernel drops it when the process dies, even if
  // killed; a lock file left on disk does not block the next launch.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    // Another instance holds the folder: hand it our arguments. It may still be starting its listener.
    Json message = {{"args", args}, {"cwd", cwd}};
    // Arguments may hold bytes that are not UTF-8; replacing them keeps dump from throwing.
    const std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    // Fifty tries 100 ms apart give the first instance about five seconds.
    for (int attempt = 0; attempt < 50; ++attempt) {
      UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (sock && ::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), len) == 0) {
        return write_all(sock.get(), text) ? Claim::HandedOver : Claim::Failed;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return Claim::Failed;
  }

  InstancePtr instance(new Instance());
  instance->lock = std::move(lock);
  // bind refuses a path that already exists. Only the lock holder gets here, so the file removed
  // does not belong to a running instance.
  if (is_path) {
    instance->socket_path = folder / ".marglets-instance.sock";
    ::unlink(instance->socket_path.c_str());  // left by a run that was killed
  }
  instance->listener = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  instance->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC));
  if (!instance->listener || !instance->wake ||
      ::bind(instance->listener.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(instance->listener.get(), 8) != 0) {
    // We are the only instance; a later launch just cannot reach us.
    log::warn(kTarget, "Single-instance socket unavailable: {}", std::strerror(errno));
    // The instance is still handed out, because it holds the lock that keeps later launches out.
    instance->listener.reset();
    out = std::move(instance);
    return Claim::First;
  }
  // The thread works with plain descriptor numbers; they stay open while it runs because the
  // destructor joins it before the members are destroyed.
  const int listen_fd = instance->listener.get();
  const int wake_fd = instance->wake.get();
  instance->thread = std::jthread([listen_fd, wake_fd, on_message = std::move(on_message)] {
    while (true) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      UniqueFd conn(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn) continue;
      auto text = read_message(conn.get());
      if (!text) continue;
      // With exceptions off, bad JSON gives a discarded value; an exception leaving this thread
      // would end the program.
      const Json message = Json::parse(*text, nullptr, false);
      if (message.is_discarded() || !message.is_object()) continue;
      std::vector<std::string> received;
      if (auto it = message.find("args"); it != message.end() && it->is_array()) {
        for (const auto& a : *it) {
          if (a.is_string()) received.push_back(a.get<std::string>());
        }
      }
      std::string dir;
      if (auto it = message.find("cwd"); it != message.end() && it->is_string()) dir = it->get<std::string>();
      on_message(std::move(received), std::move(dir));
    }
  });
  out = std::move(instance);
  return Claim::First;
}

bool skips_claim(const std::vector<std::string>& args, bool test_build) {
  return test_build && std::ranges::find(args, std::string("--automation")) != args.end();
}

void InstanceDeleter::operator()(Instance* instance) const {
  delete instance;
}
void release(InstancePtr& instance) {
  instance.reset();
}

}  // namespace single_instance

namespace {

class SingleInstancePlugin final : public Plugin {
 public:
  SingleInstancePlugin(FolderProvider folder, SecondInstanceCallback callback)
      : folder_(std::move(folder)), callback_(std::move(callback)) {}

  std::string_view name() const override { return "single-instance"; }

  Result<void> init(const AppHandle& app) override {
    const auto& args = process_args();
#ifdef MARGLETS_TEST_HOOKS
    constexpr bool kTestBuild = true;
#else
    constexpr bool kTestBuild = false;
#endif
    if (single_instance::skips_claim(args, kTestBuild)) return {};
    auto folder = folder_(app);
    if (!folder) return {};  // start-up reports a missing data folder itself
    std::error_code ec;
    const std::string cwd = std::filesystem::current_path(ec).string();
    // A copy, so that neither the listener nor the work posted to the main thread refers back to
    // the plugin object.
    auto callback = callback_;
    const auto claim = single_instance::claim(
        *folder, args, cwd, instance_, [app, callback](std::vector<std::string> a, std::string dir) {
          app.runtime().post_to_main(
              [app, callback, a = std::move(a), dir = std::move(dir)] { callback(app, a, dir); });
        });
    if (claim == single_instance::Claim::First) return {};
    if (claim == single_instance::Claim::Failed) {
      std::fprintf(stderr, "Marglets is already running but did not answer.\n");
    }
    // _Exit skips destructors and exit handlers and need not flush streams, so stdout is flushed
    // by hand.
    std::fflush(stdout);
    std::_Exit(0);
  }

 private:
  FolderProvider folder_;
  SecondInstanceCallback callback_;
  single_instance::InstancePtr instance_;
};

}  // namespace

std::unique_ptr<Plugin> single_instance_plugin(FolderProvider folder, SecondInstanceCallback callback) {
  return std::make_unique<SingleInstancePlugin>(std::move(folder), std::move(callback));
}

}  // namespace marglets::shell
