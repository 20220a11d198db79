// Addresses from outside: the HTTP plugin's parse of a request URL, a redirect's Location resolved against
// it, the grant's scope check on both, and the host of a model URL as the download check reads it.
#include "harness.h"
#include "platform/curl.h"
#include "shell/acl.h"
#include "shell/plugins/http/url.h"

using namespace marglets;
using namespace marglets::shell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto fields = fuzz::parts(fuzz::as_text(data, size), '\n', 3);
  static const Grant grant({{"http", {"fetch"}, {"https://**", "http://localhost:*", "http://127.0.0.1:*"}}});

  (void)url_pattern_matches(fields[2], fields[0]);
  const auto url = http::parse_url(fields[0]);
  if (url) {
    FUZZ_CHECK(http::same_origin(*url, *url));
    // The scope is checked on the parsed form: it admits a plain-http address only on the loopback names.
    if (url->scheme == "http" && grant.url_allowed("http", "fetch", url->text)) {
      FUZZ_CHECK(url->host == "localhost" || url->host == "127.0.0.1");
    }
    if (const auto location = http::resolve_url(url->text, fields[1])) {
      (void)grant.url_allowed("http", "fetch", *location);
      (void)http::parse_url(*location);
    }
  }

  const auto handle = platform::curl::new_url();
  const std::string text(fields[0]);
  if (handle && text.find('\0') == std::string::npos &&
      curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    (void)platform::curl::url_part(handle.get(), CURLUPART_HOST, CURLU_PUNYCODE);
    (void)platform::curl::url_part(handle.get(), CURLUPART_URL, CURLU_URLDECODE);
  }
  return 0;
}
