/*
 * Serves media over loopback HTTP by turning each request into a UriRequest for one of the core's
 * scheme handlers. start creates the token and the soup server, and handle then checks the token,
 * pauses the message and spawns a task that computes the answer. The task posts the result back to
 * the main thread, where the message is filled in, resumed and released. A PendingMessage carries
 * the message across these steps and records a client that disconnects meanwhile.
 */
#include "shell/media_server.h"

#include <libsoup/soup.h>
#include <sys/random.h>

#include <cstring>

#include "base/text.h"
#include "platform/glib_ptr.h"
#include "shell/app_core.h"

namespace marglets::shell {

// Soup holds a raw pointer to this as the handler's data, so it lives on the heap at a fixed
// address and keeps its own copy of the token.
struct MediaServer::Impl {
  AppCore* core = nullptr;
  std::size_t scheme_index = 0;
  std::string allowed_origin;
  std::string token;
  SoupServer* server = nullptr;
  int port = 0;

  ~Impl() {
    // The server is null when creation never got that far. Disconnecting first stops the listening
    // before the data behind the handler goes away.
    if (server != nullptr) {
      soup_server_disconnect(server);
      g_object_unref(server);
    }
  }
};

namespace {

// Tracks whether the client went away while the answer was being prepared.
struct PendingMessage {
  SoupServerMessage* msg;
  bool gone = false;
  gulong handler_id = 0;
};

void add_cors(SoupMessageHeaders* headers, const std::string& origin) {
  soup_message_headers_replace(headers, "Access-Control-Allow-Origin", origin.c_str());
  soup_message_headers_replace(headers, "Access-Control-Expose-Headers",
                               "Content-Range, Accept-Ranges, Content-Length");
}

void handle(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  auto* impl = static_cast<MediaServer::Impl*>(data);
  SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
  add_cors(out, impl->allowed_origin);
  const std::string method = soup_server_message_get_method(msg);
  if (method == "OPTIONS") {
    soup_message_headers_replace(out, "Access-Control-Allow-Methods", "GET, HEAD, OPTIONS");
    soup_message_headers_replace(out, "Access-Control-Allow-Headers", "Range");
    soup_server_message_set_status(msg, SOUP_STATUS_NO_CONTENT, nullptr);
    return;
  }
  GUri* uri = soup_server_message_get_uri(msg);
  const char* raw_path = g_uri_get_path(uri);
  // What remains still begins with a slash, so it can be appended directly to the scheme's host
  // below.
  auto rest = MediaServer::strip_token(raw_path != nullptr ? raw_path : "", impl->token);
  if (!rest) {
    soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
    soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, "Forbidden", 9);
    return;
  }
  UriRequest req;
  req.method = method;
  req.path = *rest;
  req.uri = impl->core->schemes[impl->scheme_index].first + "://audio" + *rest;
  if (const char* query = g_uri_get_query(uri)) req.uri += std::string("?") + query;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(msg));
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) req.headers.emplace_back(name, value);

  // The file is read on a task; the answer goes back on the main thread.
  soup_server_message_pause(msg);
  auto* pending = new PendingMessage{msg};
  // This reference keeps the message valid until the main-thread callback, even if the client
  // leaves first.
  g_object_ref(msg);
  pending->handler_id = g_signal_connect(
      msg, "disconnected",
      G_CALLBACK(+[](SoupServerMessage*, gpointer p) { static_cast<PendingMessage*>(p)->gone = true; }), pending);
  // The task gets copies and never touches impl, which may be destroyed while it runs; the core
  // has to outlive the task.
  AppCore* core = impl->core;
  const std::size_t scheme_index = impl->scheme_index;
  const std::string origin = impl->allowed_origin;
  core->runtime->spawn([core, scheme_index, pending, origin, req = std::move(req)] {
    UriResponse res = core->answer_uri_request(scheme_index, req);
    core->runtime->post_to_main([pending, origin, res = std::move(res), head = req.method == "HEAD"] {
      SoupServerMessage* m = pending->msg;
      // Must come before pending is deleted, or a later disconnect would write to freed memory.
      g_signal_handler_disconnect(m, pending->handler_id);
      if (!pending->gone) {
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(m);
        std::string content_type = "application/octet-stream";
        for (const auto& [k, v] : res.headers) {
          if (text::iequals(k, "Content-Type")) {
            content_type = v;
          } else if (!text::iequals(k, "Content-Length")) {
            soup_message_headers_replace(headers, k.c_str(), v.c_str());
          }
        }
        // Set again last, so these values win over headers of the same name from the scheme
        // handler.
        add_cors(headers, origin);
        soup_server_message_set_status(m, static_cast<guint>(res.status), nullptr);
        if (head) {
          soup_message_headers_set_content_type(headers, content_type.c_str(), nullptr);
        } else {
          // The body is copied because res dies with this callback, while soup may send the data
          // later.
          soup_server_message_set_response(m, content_type.c_str(), SOUP_MEMORY_COPY, res.body.data(), res.body.size());
        }
        soup_server_message_unpause(m);
      }
      g_object_unref(m);
      delete pending;
    });
  });
}

}  // namespace

MediaServer::MediaServer() = default;
MediaServer::~MediaServer() = default;

std::string MediaServer::random_token() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    // getrandom may deliver fewer bytes than asked for, so the loop continues from where it
    // stopped.
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // High half first: the byte 0x3f becomes 3f, so 16 bytes give 32 characters, none of them a
    // slash that would split the path segment.
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

std::optional<std::string> MediaServer::strip_token(std::string_view path, std::string_view token) {
  if (token.empty() || !path.starts_with('/')) return std::nullopt;
  path.remove_prefix(1);
  const auto slash = path.find('/');
  const std::string_view first = path.substr(0, slash);
  // Compare in constant time: the token is the only thing guarding the listener.
  if (first.size() != token.size()) return std::nullopt;
  // Differences are collected with OR and the loop never stops early; diff stays 0 only when all
  // bytes match.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(first[i] ^ token[i]);
  if (diff != 0) return std::nullopt;
  // With the token ab12, /ab12/song.mp3 gives /song.mp3 and a bare /ab12 gives /.
  return slash == std::string_view::npos ? std::string("/") : std::string(path.substr(slash));
}

Result<void> MediaServer::start(AppCore& core, std::size_t scheme_index, std::string allowed_origin) {
  impl_ = std::make_unique<Impl>();
  impl_->core = &core;
  impl_->scheme_index = scheme_index;
  impl_->allowed_origin = std::move(allowed_origin);
  token_ = random_token();
  impl_->token = token_;
  impl_->server = soup_server_new("server-header", core.config.product_name.c_str(), nullptr);
  soup_server_add_handler(impl_->server, nullptr, handle, impl_.get(), nullptr);
  GError* raw_error = nullptr;
  if (!soup_server_listen_local(impl_->server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &raw_error)) {
    const platform::GErrorPtr error(raw_error);
    // Destroys the server as well, and origin() returns an empty string again.
    impl_.reset();
    return fail("Failed to start the media listener: " + std::string(error ? error->message : "cannot listen"));
  }
  // Port 0 let the system choose, so the real port is known only now; the list and its URIs belong
  // to the caller and are freed below.
  GSList* uris = soup_server_get_uris(impl_->server);
  if (uris != nullptr) impl_->port = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  return {};
}

std::string MediaServer::origin() const {
  return impl_ ? "http://127.0.0.1:" + std::to_string(impl_->port) : std::string();
}

}  // namespace marglets::shell
