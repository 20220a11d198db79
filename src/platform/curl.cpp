#include "platform/curl.h"

#include <mutex>

namespace marglets::platform::curl {
namespace {

// libcurl's global set-up must not race the first handles of other threads.
void ensure_global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TextFree {
  void operator()(char* p) const { curl_free(p); }
};

}  // namespace

Easy new_easy() {
  ensure_global_init();
  return Easy(curl_easy_init());
}

Multi new_multi() {
  ensure_global_init();
  return Multi(curl_multi_init());
}

Url new_url() {
  ensure_global_init();
  return Url(curl_url());
}

void follow_https_only(CURL* easy, long max_redirects) {
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, max_redirects);
}

std::optional<std::string> url_part(CURLU* url, CURLUPart which, unsigned flags) {
  char* raw = nullptr;
  const CURLUcode rc = curl_url_get(url, which, &raw, flags);
  // Owned before the check: libcurl may hand back text along with an error.
  const std::unique_ptr<char, TextFree> owned(raw);
  if (rc != CURLUE_OK || raw == nullptr) return std::nullopt;
  return std::string(raw);
}

}  // namespace marglets::platform::curl
