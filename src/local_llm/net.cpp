// Loopback networking of the start routine: the port choice and the readiness probe.
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "local_llm/internal.h"
#include "platform/fs.h"
#include "platform/unique_fd.h"

namespace marglets::local_llm {
namespace {

using platform::os_error_text;
using platform::UniqueFd;

// Takes the port in host order and converts it here, so callers pass 11435 as it stands. Port 0
// stays 0, which lets bind pick a free one.
sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// A listener on 127.0.0.1:port, made as a server would make it (address reuse on, so connections of an
// earlier server still in TIME_WAIT do not count as the port being taken).
Result<UniqueFd> listen_on(std::uint16_t port) {
  // Close-on-exec matters even for this short-lived socket: a child started meanwhile would
  // inherit the listener and keep the port taken after it is closed here.
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail(os_error_text(errno));
  const int on = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return fail(os_error_text(errno));
  const auto addr = loopback(port);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return fail(os_error_text(errno));
  if (::listen(fd.get(), 128) != 0) return fail(os_error_text(errno));
  return fd;
}

// Waits until `fd` is ready for `events` or the deadline passes.
Result<void> wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Worked out afresh on each pass, so an interrupted poll does not push the deadline back. A
    // rest below one millisecond rounds to 0 and counts as timed out; a negative value must not
    // reach poll, which would then wait without limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return fail(os_error_text(ETIMEDOUT));
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    // Error and hang-up events also count as ready; the caller learns of them from its next call
    // on the socket. A result of 0 goes round once more and ends at the deadline check.
    if (n > 0) return {};
    if (n < 0 && errno != EINTR) return fail(os_error_text(errno));
  }
}

// Inodes of the sockets listening on `port` (any address) in one /proc/net table.
void listening_inodes(const char* table, std::uint16_t port, std::set<std::string>& out) {
  // A table that cannot be opened yields no lines and adds nothing, so a system without the IPv6
  // table still gets its IPv4 answer.
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    // The local address reads like "0100007F:2CAB": the text after the last colon is the port in
    // hexadecimal, here 0x2CAB = 11435.
    const auto colon = local.rfind(':');
    if (colon == std::string::npos || state != "0A") continue;  // 0A: LISTEN
    unsigned value = 0;
    const auto* begin = local.data() + colon + 1;
    const auto [end, ec] = std::from_chars(begin, local.data() + local.size(), value, 16);
    if (ec == std::errc() && end == local.data() + local.size() && value == port) out.insert(inode);
  }
}

}  // namespace

// Tells whether the process itself holds a listener on the port, which an answer on that port
// alone cannot prove. It matches the inodes of listening sockets against the process's open
// descriptors. A descriptor folder that cannot be opened is an error, not false.
Result<bool> listens_on(pid_t pid, std::uint16_t port) {
  std::set<std::string> inodes;
  listening_inodes("/proc/net/tcp", port, inodes);
  listening_inodes("/proc/net/tcp6", port, inodes);
  std::error_code ec;
  std::filesystem::directory_iterator fds(std::filesystem::path("/proc") / std::to_string(pid) / "fd", ec);
  if (ec) return fail(os_error_text(ec.value()));
  for (const auto& fd : fds) {
    // A descriptor may be closed between the listing and this read; its link then fails to resolve
    // and is passed over.
    std::error_code link_ec;
    const std::string target = std::filesystem::read_symlink(fd.path(), link_ec).string();
    // "socket:[12345]"
    if (link_ec || !target.starts_with("socket:[") || target.size() < 10) continue;
    // Drops the 8 characters of "socket:[" and the closing bracket: "socket:[12345]" has 14
    // characters, so 14 - 9 = 5 are taken from position 8, giving "12345".
    if (inodes.contains(target.substr(8, target.size() - 9))) return true;
  }
  return false;
}

// The trial listener is closed by the time this returns, so the result is a port that was free a
// moment ago, not a reservation.
Result<std::uint16_t> choose_port() {
  if (listen_on(kPreferredPort)) return kPreferredPort;  // closed again at once
  // With port 0 the kernel assigns a free port, and getsockname below reads back which one, so the
  // socket must stay open until then.
  auto any = listen_on(0);
  if (!any) return fail(fmt::format("No free port: {}", any.error()));
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(any->get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return fail(fmt::format("No free port: {}", os_error_text(errno)));
  }
  return ntohs(addr.sin_port);
}

// One deadline covers connecting, sending and receiving together. Any well-formed status is a
// success here, a 503 as much as a 200, so the caller must judge the code; an error means no
// usable HTTP answer came.
Result<int> http_get_status(std::uint16_t port, std::string_view path, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return fail(os_error_text(errno));
  const auto addr = loopback(port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) return fail(os_error_text(errno));
    MARGLETS_TRY(wait_for(fd.get(), POLLOUT, deadline));
    int err = 0;
    socklen_t len = sizeof err;
    // Writable only means that the connection attempt has ended. Whether it was refused is known
    // from SO_ERROR, which holds the error number, or 0 once connected.
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return fail(os_error_text(errno));
    if (err != 0) return fail(os_error_text(err));
  }

  const std::string request =
      fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAccept: */*\r\nConnection: close\r\n\r\n", path, port);
  std::size_t sent = 0;
  while (sent < request.size()) {
    // May take only part of the request, hence the loop. MSG_NOSIGNAL turns a closed connection
    // into an error return instead of a SIGPIPE.
    const ssize_t n = ::send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<std::size_t>(n);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      MARGLETS_TRY(wait_for(fd.get(), POLLOUT, deadline));
    } else if (errno != EINTR) {
      return fail(os_error_text(errno));
    }
  }

  // Only the status line matters.
  std::string head;
  // The size limit stops a peer that never ends its first line. It is checked before each read of
  // up to 512 bytes, so the text can reach 1023 + 512 = 1535 bytes.
  while (head.find("\r\n") == std::string::npos && head.size() < 1024) {
    char buffer[512];
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      head.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      MARGLETS_TRY(wait_for(fd.get(), POLLIN, deadline));
    } else if (errno != EINTR) {
      return fail(os_error_text(errno));
    }
  }
  // "HTTP/1.1 200 OK"
  if (!head.starts_with("HTTP/") || head.find(' ') == std::string::npos) return fail("invalid HTTP response");
  const auto code_at = head.find(' ') + 1;
  int code = 0;
  const auto [end, ec] = std::from_chars(head.data() + code_at, head.data() + head.size(), code);
  // The number must fill exactly three characters: in "HTTP/1.1 200 OK" it starts at 9 and parsing
  // stops at 12. "20" and "2000" are both refused.
  if (ec != std::errc() || end != head.data() + code_at + 3) return fail("invalid HTTP response");
  return code;
}

}  // namespace marglets::local_llm
