/*
 * Serves HTTP from inside the test process over real sockets. An acceptor thread gives each
 * connection a thread, which parses the request into a SeenRequest, records it and then calls the
 * test's handler with an Exchange on the same socket. The handler writes status, headers and body
 * through the Exchange, and the socket is closed once it returns. A Gate lets the test decide when
 * a waiting handler goes on. The destructor joins the connection threads, so a handler still held
 * at a Gate delays it until the gate opens or its wait times out.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 whose answers the test writes byte by byte: one request per
// connection, each on a thread of its own, so a handler may hold its answer for as long as it likes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace marglets::testing {

using namespace std::chrono_literals;

// Header names compare without regard to case, so "Content-Length" matches "content-length". The
// casts matter because std::tolower is undefined for a negative char.
inline bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

struct SeenRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Gives the first match in arrival order, or nullopt when the header is absent; a header sent
  // with an empty value yields an empty string instead.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (same_name(n, name)) return v;
    }
    return std::nullopt;
  }
  std::vector<std::string> all(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : headers) {
      if (same_name(n, name)) out.push_back(v);
    }
    return out;
  }
};

// Steps a handler waits for: each open() lets one wait() through.
class Gate {
 public:
  // Permits are counted, so an open() that comes before the wait() is not lost: two calls let two
  // later waits pass at once.
  void open() {
    std::lock_guard lock(mutex_);
    ++permits_;
    cv_.notify_all();
  }
  bool wait(std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    // After notify_all one waiter takes the permit and the others find the count at zero again and
    // sleep on. A timeout returns false and takes no permit.
    if (!cv_.wait_for(lock, timeout, [&] { return permits_ > 0; })) return false;
    --permits_;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int permits_ = 0;
};

// The answer side of one connection.
class Exchange {
 public:
  // The descriptor is borrowed: serve() opens no second one and closes it after the handler, so an
  // Exchange must not be used beyond the handler's return.
  explicit Exchange(int fd) : fd_(fd) {}

  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client that
      // has gone away into a false result instead of a SIGPIPE that would end the test process.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Head of a chunked answer (or, with `length`, of a sized one).
  bool head(int status, std::string_view reason, const std::vector<std::pair<std::string, std::string>>& headers = {},
            std::optional<std::size_t> length = std::nullopt) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    for (const auto& [n, v] : headers) out += n + ": " + v + "\r\n";
    // The length decides the framing: without one the body must follow through chunk() and end(),
    // with one it must be exactly that many raw bytes.
    out += length ? "Content-Length: " + std::to_string(*length) + "\r\n" : "Transfer-Encoding: chunked\r\n";
    out += "Connection: close\r\n\r\n";
    return write(out);
  }
  bool chunk(std::string_view data) {
    // The size line is hexadecimal: 26 bytes of data are sent as "1a", the data, then a line
    // break. Empty data produces the same bytes as end() and so finishes the body.
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return write(size) && write(data) && write("\r\n");
  }
  bool end() { return write("0\r\n\r\n"); }
  // A whole sized answer.
  bool reply(int status, std::string_view reason, std::string_view body,
             std::vector<std::pair<std::string, std::string>> headers = {}) {
    return head(status, reason, headers, body.size()) && write(body);
  }
  // True once the client closed its end (it sends nothing more after its request).
  bool wait_closed(std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      // Polling in slices of 50 ms lets the deadline be checked between them. MSG_PEEK leaves a
      // pending byte in place, and a result of 0 or an error means the connection is over.
      pollfd p{fd_, POLLIN | POLLRDHUP, 0};
      if (::poll(&p, 1, 50) > 0) {
        char c;
        if (::recv(fd_, &c, 1, MSG_PEEK) <= 0) return true;
      }
    }
    return false;
  }

 private:
  int fd_;
};

class TestServer {
 public:
  using Handler = std::function<void(const SeenRequest&, Exchange&)>;

  explicit TestServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, which makes the kernel pick a free one;
    // getsockname() below reads it back for port() and url().
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, when the socket listens and the members declared after acceptor_ are already
    // built.
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~TestServer() {
    ::shutdown(listener_, SHUT_RDWR);
    // The shutdown wakes the blocked accept4() with an error, which ends the loop. Joining before
    // the close keeps the descriptor from being reused under the acceptor, and afterwards no
    // thread is added to connections_.
    acceptor_.join();
    ::close(listener_);
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      // The threads are taken out under the lock but joined without it, because serve() needs the
      // same mutex to finish.
      threads.swap(connections_);
    }
    for (auto& t : threads) t.join();
  }

  int port() const { return port_; }
  std::string url(std::string_view path, std::string_view host = "127.0.0.1") const {
    return "http://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
  }

  std::vector<SeenRequest> requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Connections whose handler returned.
  int finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
  }

 private:
  void accept_loop() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    std::string data;
    char buf[65536];
    std::size_t head_end;
    // One recv() may bring part of the head or also some of the body, so reading goes on until the
    // blank line. A client that leaves earlier is neither recorded nor counted as finished.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return (void)::close(fd);
      data.append(buf, static_cast<std::size_t>(n));
    }
    SeenRequest req;
    std::string_view head(data.data(), head_end);
    auto line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    req.method = std::string(line.substr(0, line.find(' ')));
    auto target_start = line.find(' ') + 1;
    // The target lies between the first and the last space: in "GET /a HTTP/1.1" it starts at 4
    // and ends before 6, giving "/a".
    req.target = std::string(line.substr(target_start, line.rfind(' ') - target_start));
    // The head excludes its final blank line, so a request without headers has no line break here
    // and the loop is skipped.
    std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      auto end = head.find("\r\n", pos);
      if (end == std::string_view::npos) end = head.size();
      std::string_view h = head.substr(pos, end - pos);
      auto colon = h.find(':');
      std::string_view value = h.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      req.headers.emplace_back(std::string(h.substr(0, colon)), std::string(value));
      pos = end + 2;
    }
    std::size_t length = 0;
    if (auto cl = req.header("content-length")) length = std::stoul(*cl);
    // Bytes that arrived behind the head already belong to the body; the loop reads just what is
    // still lacking from Content-Length.
    req.body = data.substr(head_end + 4);
    while (req.body.size() < length) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.body.append(buf, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      // Recorded before the handler runs, so a test can look at requests() while the answer is
      // still held back. The lock is released first because the handler may block.
      seen_.push_back(req);
    }
    Exchange exchange(fd);
    handler_(req, exchange);
    ::close(fd);
    std::lock_guard lock(mutex_);
    ++finished_;
  }

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;  // guards connections_, seen_, finished_
  std::vector<std::thread> connections_;
  std::vector<SeenRequest> seen_;
  int finished_ = 0;
};

}  // namespace marglets::testing
