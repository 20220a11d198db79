/*
 * Answers WebKit's requests for custom URI schemes. register_on points the app scheme at
 * serve_asset and each program scheme, through its Binding, at serve_scheme; serve_asset passes
 * requests under kBytesPath from the window's own view to serve_bytes. Reading a posted body and
 * running a program's handler happen in runtime tasks that hold a reference on the request, and
 * the answer is posted back to the main thread, where finish completes it. The policy header is
 * built per request from media_origin_, so the media listener has to be started before a page is
 * served for that page to be allowed to use it.
 */
#include "shell/gtk_uri_schemes.h"

#include <brotli/decode.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "base/text.h"
#include "platform/glib_ptr.h"
#include "shell/app_core.h"
#include "shell/byte_stash.h"
#include "shell/gtk_main_window.h"
#include "shell/gtk_page_origin.h"
#include "shell/log.h"

namespace marglets::shell {
namespace {

// Where the page places a request's bytes (POST) and fetches an answer's bytes (GET .../<token>).
constexpr std::string_view kBytesPath = "/.bytes/";

template <class T>
using GPtr = platform::GObjectPtr<T>;

// The one-shot decoder fails when its output does not fit, so asset.size must be at least the
// unpacked length. A failure gives an empty string.
std::string decompress(const Asset& asset) {
  std::string out(asset.size, '\0');
  // In: the room in the buffer. Out: the bytes really written, to which the string is then cut.
  std::size_t decoded = out.size();
  if (BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded,
                              reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS) {
    return {};
  }
  out.resize(decoded);
  return out;
}

// g_bytes_new copies the body, so the string may end with this call while WebKit is still reading
// the stream.
void finish(WebKitURISchemeRequest* request, int status, const Headers& headers, std::string body) {
  auto* bytes = g_bytes_new(body.data(), body.size());
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  // The stream holds its own reference; dropping this one leaves the stream as the owner of the
  // bytes.
  g_bytes_unref(bytes);
  GPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    // WebKit keeps the content type apart from the header list, so it is set on the response as
    // well as appended below. The name is matched without regard to case, since headers may come
    // from a program's handler.
    if (text::iequals(name, "Content-Type")) {
      webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
    }
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Hands the bytes to the response without a copy.
void finish_bytes(WebKitURISchemeRequest* request, Bytes body) {
  // The vector moves to the heap so that its storage stays put until the last GBytes reference
  // goes; the free function then deletes the vector and the storage with it.
  auto* owned = new Bytes(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<Bytes*>(data); }, owned);
  const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), "application/octet-stream");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The whole of a request body; nullopt when reading it failed.
std::optional<Bytes> read_all(GInputStream* stream) {
  Bytes out;
  constexpr std::size_t kStep = std::size_t{1} << 20;
  while (true) {
    const std::size_t at = out.size();
    // Grows by a full step, then cuts back to what arrived. A body of 1.5 MiB fills the first step
    // and half of the second, and the short read ends the loop; a body of exactly 1 MiB needs a
    // second pass that reads 0 bytes.
    out.resize(at + kStep);
    gsize got = 0;
    GError* error = nullptr;
    const gboolean ok = g_input_stream_read_all(stream, out.data() + at, kStep, &got, nullptr, &error);
    out.resize(at + got);
    if (!ok) {
      g_clear_error(&error);
      return std::nullopt;
    }
    if (got < kStep) return out;
  }
}

}  // namespace

// Finds the media scheme among the program's schemes, because the server is given the scheme's
// index. With no media scheme, or none of that name, nothing starts.
void UriSchemes::start_media_server() {
  if (core_.media_scheme.empty()) return;
  for (std::size_t i = 0; i < core_.schemes.size(); ++i) {
    if (core_.schemes[i].first != core_.media_scheme) continue;
    if (auto r = media_.start(core_, i, std::string(kAppOrigin)); !r) {
      // Leaving here keeps media_origin_ empty and media_json_ at "null", so the page sees no
      // listener.
      log::warn("marglets_lib::shell", "{}", r.error());
      return;
    }
    // The page's policy admits exactly this listener for media.
    media_origin_ = media_.origin();
    media_json_ = Json{{"origin", media_origin_}, {"token", media_.token()}}.dump();
  }
}

// WebKit keeps `this` and the Binding pointers without a destroy callback, so this object must
// outlive the use of the context.
void UriSchemes::register_on(WebKitWebContext* context) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_web_context_register_uri_scheme(
      context, kAppScheme,
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<UriSchemes*>(self)->serve_asset(request); },
      this, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);

  for (std::size_t i = 0; i < core_.schemes.size(); ++i) {
    const std::string& scheme = core_.schemes[i].first;
    // Each Binding is its own allocation: the address handed to WebKit stays valid when the vector
    // grows for the next scheme.
    bindings_.push_back(std::make_unique<Binding>(Binding{this, i}));
    webkit_web_context_register_uri_scheme(
        context, scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) {
          auto* binding = static_cast<Binding*>(data);
          binding->schemes->serve_scheme(binding->index, request);
        },
        bindings_.back().get(), nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    // The page's origin differs from these schemes, so its fetches to them are cross-origin;
    // serve_scheme adds the header that lets the page read the answers.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
}

void UriSchemes::serve_asset(WebKitURISchemeRequest* request) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  // Both the origin and the view must match; otherwise the request is looked up as an ordinary
  // asset path.
  if (path.starts_with(kBytesPath) && is_app_page(webkit_uri_scheme_request_get_uri(request)) &&
      webkit_uri_scheme_request_get_web_view(request) == window_.view()) {
    // "/.bytes/abc" leaves the token "abc", and "/.bytes/" leaves an empty one, which is what a
    // POST must have.
    serve_bytes(request, path.substr(kBytesPath.size()));
    return;
  }
  // Asset paths start with a slash: with the page "index.html", the root becomes "/index.html".
  if (path.empty() || path == "/") path = "/" + core_.config.window.page;
  const auto& assets = core_.config.assets;
  auto it = std::ranges::find_if(assets, [&](const Asset& a) { return a.path == path; });
  Headers headers{{"Content-Security-Policy", csp_header(core_.config, media_origin_)}, {"Cache-Control", "no-store"}};
  if (it == assets.end() || !is_app_page(webkit_uri_scheme_request_get_uri(request))) {
    headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    finish(request, 404, headers, "Not found");
    return;
  }
  headers.emplace_back("Content-Type", std::string(it->mime));
  finish(request, 200, headers, decompress(*it));
}

// POST: the body is kept and its token is the answer. GET <token>: the bytes, once.
void UriSchemes::serve_bytes(WebKitURISchemeRequest* request, const std::string& token) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const Headers headers{{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}};
  if (method != nullptr && std::string_view(method) == "POST" && token.empty()) {
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    // A POST without a body still gets a token, for an empty entry.
    if (body == nullptr) {
      finish(request, 200, headers, stash_->put({}));
      return;
    }
    // The body is read off the main thread: its stream may be filled by it.
    g_object_ref(request);
    Runtime* runtime = core_.runtime.get();
    // The task captures the stash by shared pointer and not `this`, so it does not depend on this
    // object while the body is read.
    runtime->spawn([runtime, request, body, stash = stash_, headers] {
      auto bytes = read_all(body);
      g_object_unref(body);
      runtime->post_to_main([request, stash, headers, bytes = std::move(bytes)]() mutable {
        if (bytes) {
          finish(request, 200, headers, stash->put(std::move(*bytes)));
        } else {
          finish(request, 400, headers, "Unreadable body");
        }
        // Drops the reference taken before the task was started, now that the request has its
        // answer.
        g_object_unref(request);
      });
    });
    return;
  }
  // A missing method counts as GET. Any other method, such as a POST that names a token, takes
  // nothing and ends in 404, as does a token the stash does not give up.
  auto bytes = method == nullptr || std::string_view(method) == "GET" ? stash_->take(token) : std::nullopt;
  if (!bytes) {
    finish(request, 404, headers, "Not found");
    return;
  }
  finish_bytes(request, std::move(*bytes));
}

// Copies what the handler needs into a plain UriRequest first, so the task never reads from
// WebKit's request object. The index is a position in core_.schemes, fixed when the scheme was
// registered.
void UriSchemes::serve_scheme(std::size_t index, WebKitURISchemeRequest* request) {
  UriRequest req;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  req.method = method != nullptr ? method : "GET";
  req.uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  req.path = path != nullptr ? path : "/";
  if (SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, in);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) req.headers.emplace_back(name, value);
  }
  // Handlers read files: run them off the main thread and finish on it.
  g_object_ref(request);
  AppCore* core = &core_;
  core->runtime->spawn([core, index, request, req = std::move(req)] {
    UriResponse res = core->answer_uri_request(index, req);
    core->runtime->post_to_main([request, res = std::move(res)]() mutable {
      // Added after the handler has run, for its error answers as well: without it the page could
      // not read a response from another scheme.
      res.headers.emplace_back("Access-Control-Allow-Origin", std::string(kAppOrigin));
      finish(request, res.status, res.headers, std::move(res.body));
      g_object_unref(request);
    });
  });
}

}  // namespace marglets::shell
