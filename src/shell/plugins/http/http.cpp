/*
 * Answers the page's HTTP commands by turning them into calls on one FetchEngine. A fetch is
 * checked piece by piece into a RequestSpec, handed to the engine and answered with the id it
 * returns. The four later commands name a request by that id: sending and reading pass the
 * responder on to the engine, while the two cancels are answered here. The engine is made on first
 * use, emptied when a window is destroyed and dropped at exit.
 */
#include "shell/plugins/http/http.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "base/text.h"
#include "shell/acl.h"
#include "shell/plugins/http/fetch_engine.h"
#include "shell/plugins/http/url.h"

namespace marglets::shell {
namespace {

using http::FetchEngine;
using http::RequestSpec;

constexpr std::string_view kConfig = "clientConfig";

// An empty string is no token. The lambda takes unsigned char because std::isalnum is undefined
// for the negative values a plain char can have for bytes above 0x7F.
bool is_token(std::string_view s) {
  constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return !s.empty() && std::ranges::all_of(s, [&](unsigned char c) {
    return std::isalnum(c) != 0 || extra.find(static_cast<char>(c)) != std::string_view::npos;
  });
}

using text::iequals;

// Framing and connection headers belong to the transfer, which sets them from the body and the address.
constexpr std::array<std::string_view, 9> kTransferHeaders = {
    "content-length", "transfer-encoding", "host", "connection", "keep-alive", "te", "trailer", "upgrade", "expect"};

// "post" comes back as "POST", but "patch" is not among the six and stays "patch". Later
// comparisons with "GET" and "HEAD" rely on this normalising.
Result<std::string> parse_method(const Json& value, std::string_view command) {
  auto method = MARGLETS_TRY(args::convert<std::string>(value, kConfig, command));
  // The fetch standard normalises these six; any other token goes out as written.
  for (std::string_view known : {"DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT"}) {
    if (iequals(method, known)) return std::string(known);
  }
  if (!is_token(method)) return fail(fmt::format("invalid HTTP method: {}", method));
  // Compared without regard to case, since a token outside the six keeps the page's spelling:
  // "Trace" is refused like "TRACE".
  if (iequals(method, "CONNECT") || iequals(method, "TRACE") || iequals(method, "TRACK")) {
    return fail(fmt::format("forbidden HTTP method: {}", method));
  }
  return method;
}

// Keeps the page's order and any repeated names; one bad pair fails the whole list. The set of
// forbidden value characters is given its length, 3, because the NUL in it would otherwise end the
// literal early.
Result<http::HeaderList> parse_headers(const Json& value, std::string_view command) {
  http::HeaderList out;
  if (!value.is_array()) return fail(args::invalid_args(kConfig, command, "`headers` must be a sequence of pairs"));
  for (const auto& pair : value) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
      return fail(args::invalid_args(kConfig, command, "`headers` must be a sequence of [name, value] pairs"));
    }
    std::string name = pair[0].get<std::string>();
    std::string raw = pair[1].get<std::string>();
    if (!is_token(name)) return fail(fmt::format("invalid header name: {}", name));
    // A line break in a value would start a header, or a request, of the page's choosing.
    if (raw.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return fail(fmt::format("invalid value for header {}", name));
    }
    // Trimming comes after the line break check, so a value ending in a line feed is refused, not
    // tidied. The view points into `raw`, hence the copy made for the list.
    const std::string_view v = text::trim_blanks(raw);
    // Such a header is skipped without an error, and the rest of the request goes ahead.
    if (std::ranges::any_of(kTransferHeaders, [&](std::string_view h) { return iequals(h, name); })) continue;
    out.emplace_back(std::move(name), std::string(v));
  }
  return out;
}

// Returns the first failure it meets, so nothing reaches the engine unless every check has passed.
// It moves the body out of `req`, so it is to be called once for each request.
Result<RequestSpec> parse_client_config(const AppHandle& app, InvokeRequest& req) {
  const Json config = MARGLETS_TRY(args::required<Json>(req, kConfig));
  if (!config.is_object()) return fail(args::invalid_args(kConfig, req.command, "expected a map"));
  // An absent key and an explicit null are the same here. The pointer leads into `config` and is
  // good only while that lives.
  const auto field = [&](std::string_view key) -> const Json* {
    auto it = config.find(key);
    return it == config.end() || it->is_null() ? nullptr : &*it;
  };
  const auto missing = [&](std::string_view key) {
    return fail(args::invalid_args(kConfig, req.command, fmt::format("missing field `{}`", key)));
  };

  RequestSpec spec;
  const Json* method = field("method");
  if (method == nullptr) return missing("method");
  spec.method = MARGLETS_TRY(parse_method(*method, req.command));

  const Json* url = field("url");
  if (url == nullptr) return missing("url");
  const auto text = MARGLETS_TRY(args::convert<std::string>(*url, kConfig, req.command));
  spec.url = MARGLETS_TRY(http::parse_url(text));
  // The scope is asked about the rebuilt address, not the page's own text, so differences in
  // spelling such as an upper-case host cannot make the check and the transfer disagree.
  if (!app.grant().url_allowed("http", "fetch", spec.url.text)) {
    return fail(fmt::format("url not allowed on the configured scope: {}", text));
  }

  if (const Json* headers = field("headers")) spec.headers = MARGLETS_TRY(parse_headers(*headers, req.command));
  // The body travels beside the arguments, never as JSON numbers.
  if (field("data") != nullptr) {
    return fail(args::invalid_args(kConfig, req.command, "a body travels beside the request, not as `data`"));
  }
  spec.body = std::move(req.body);
  // parse_method has already turned "get" into "GET", so the exact comparison is enough. A body
  // that is present but empty is refused too.
  if (spec.body && (spec.method == "GET" || spec.method == "HEAD")) {
    return fail("Request with GET/HEAD method cannot have body.");
  }
  if (const Json* timeout = field("connectTimeout")) {
    spec.connect_timeout_ms = MARGLETS_TRY(args::convert<std::uint64_t>(*timeout, kConfig, req.command));
  }
  // Left out or null, the limit stays at the 20 that RequestSpec starts with.
  if (const Json* max = field("maxRedirections")) {
    spec.max_redirections = MARGLETS_TRY(args::convert<std::uint32_t>(*max, kConfig, req.command));
  }
  return spec;
}

class HttpPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "http"; }

  // The result says whether the command belongs to this plugin, not whether it succeeded: a
  // rejected request still returns true. On false the responder has not been touched.
  bool handle(const AppHandle& app, std::string_view command, InvokeRequest& req) override {
    if (command == "fetch") {
      auto spec = parse_client_config(app, req);
      if (!spec) {
        req.responder->reject(spec.error());
      } else {
        req.responder->resolve(engine(app).add(std::move(*spec)));
      }
      return true;
    }
    // The name is checked before the id is read, so a command of no concern here returns false
    // instead of being rejected for a missing `rid`.
    const bool known = command == "fetch_send" || command == "fetch_read_body" || command == "fetch_cancel" ||
                       command == "fetch_cancel_body";
    if (!known) return false;
    auto rid = args::required<std::uint32_t>(req, "rid");
    if (!rid) {
      req.responder->reject(rid.error());
      return true;
    }
    auto& e = engine(app);
    if (command == "fetch_send") {
      // The engine takes a share of the responder because the answer may come later, from its
      // transfer thread.
      e.send(*rid, req.responder);
    } else if (command == "fetch_read_body") {
      e.read_body(*rid, req.responder);
    } else {
      // Both cancels report their result directly, so the answer is given before this call
      // returns.
      auto done = command == "fetch_cancel" ? e.cancel(*rid) : e.cancel_body(*rid);
      if (done) {
        req.responder->resolve(nullptr);
      } else {
        req.responder->reject(done.error());
      }
    }
    return true;
  }

  // Tests `engine_` itself and does not go through engine(), which would start a transfer thread
  // just to cancel nothing.
  void on_window_event(const AppHandle&, const WindowEvent& event) override {
    // The page that owned the requests is gone.
    if (event.kind == WindowEventKind::Destroyed && engine_) engine_->cancel_all();
  }

  // Destroys the engine at the Exit event, without waiting for the plugin object to be destroyed.
  void on_run_event(const AppHandle&, const RunEvent& event) override {
    if (event.kind == RunEventKind::Exit) engine_.reset();
  }

 private:
  // Main thread: the engine and its thread start with the first request.
  FetchEngine& engine(const AppHandle& app) {
    // The callback outlives this call, so it captures the handle by value. It asks the same scope
    // question as parse_client_config, which holds redirect hops to the rule the first address
    // met.
    if (!engine_) {
      engine_ = std::make_unique<FetchEngine>(
          [app](std::string_view url) { return app.grant().url_allowed("http", "fetch", url); });
    }
    return *engine_;
  }

  // Null until a command needs it, and again after Exit.
  std::unique_ptr<FetchEngine> engine_;
};

}  // namespace

std::unique_ptr<Plugin> http_plugin() {
  return std::make_unique<HttpPlugin>();
}

}  // namespace marglets::shell
