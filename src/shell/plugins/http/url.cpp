/*
 * Takes addresses apart with libcurl's URL parser and puts them together again in one normal form.
 * parse_url yields the Url that scope checks and same_origin work on, while resolve_url only joins
 * a redirect's target to its base and returns plain text.
 */
#include "shell/plugins/http/url.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <optional>

#include "base/text.h"
#include "platform/curl.h"

namespace marglets::shell::http {

using platform::curl::url_part;

// A written port, say 8080, ends up in both `text` and `port`; an https address without one gets
// port 443 and no port in `text`.
Result<Url> parse_url(std::string_view text) {
  const auto invalid = [&] { return fail(fmt::format("invalid url: {}", text)); };
  platform::curl::Url u = platform::curl::new_url();
  if (!u) return fail("out of memory");
  const std::string input(text);
  // c_str() would end at an embedded NUL, and libcurl would then parse a shorter address than the
  // one given.
  if (input.find('\0') != std::string::npos) return invalid();
  if (curl_url_set(u.get(), CURLUPART_URL, input.c_str(), 0) != CURLUE_OK) return invalid();
  Url out;
  out.scheme = text::ascii_lower(url_part(u.get(), CURLUPART_SCHEME).value_or(""));
  // libcurl can accept further schemes, such as ftp, so its success alone is not enough.
  if (out.scheme != "http" && out.scheme != "https") {
    return fail(fmt::format("url not allowed on the configured scope: {}", text));
  }
  if (url_part(u.get(), CURLUPART_USER) || url_part(u.get(), CURLUPART_PASSWORD)) {
    // The credentials themselves stay out of the message.
    return fail("urls with credentials are not supported");
  }
  auto host = url_part(u.get(), CURLUPART_HOST);
  auto effective_port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!host || host->empty() || !effective_port) return invalid();
  out.host = text::ascii_lower(*host);
  out.port = std::stol(*effective_port);
  out.text = out.scheme + "://" + out.host;
  if (auto port = url_part(u.get(), CURLUPART_PORT)) out.text += ":" + *port;
  out.text += url_part(u.get(), CURLUPART_PATH).value_or("/");
  if (auto query = url_part(u.get(), CURLUPART_QUERY)) out.text += "?" + *query;
  return out;
}

Result<std::string> resolve_url(std::string_view base, std::string_view reference) {
  platform::curl::Url u = platform::curl::new_url();
  if (!u) return fail("out of memory");
  const std::string b(base), r(reference);
  // The order matters: with the base already in the handle, libcurl resolves the second address
  // against it, so base path /x/y and reference z give /x/z. The flag lets schemes unknown to
  // libcurl through, so the result still has to pass parse_url.
  if (curl_url_set(u.get(), CURLUPART_URL, b.c_str(), 0) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, r.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return fail(fmt::format("invalid redirect location: {}", reference));
  }
  auto out = url_part(u.get(), CURLUPART_URL);
  if (!out) return fail(fmt::format("invalid redirect location: {}", reference));
  return *out;
}

// Expects values from parse_url: its lower-casing and effective ports make an https address
// without a port equal to one that writes 443.
bool same_origin(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

}  // namespace marglets::shell::http
