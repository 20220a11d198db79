#pragma once
// Owned libcurl handles. Every handle is made after libcurl's process-wide set-up, which runs once.
#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

namespace marglets::platform::curl {

struct EasyCleanup {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiCleanup {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct UrlCleanup {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;
using Multi = std::unique_ptr<CURLM, MultiCleanup>;
using Url = std::unique_ptr<CURLU, UrlCleanup>;
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

// New handles; null when libcurl is out of memory.
Easy new_easy();
Multi new_multi();
Url new_url();

// Only https, for the first request and every redirect it follows (at most `max_redirects`).
void follow_https_only(CURL* easy, long max_redirects);

// One part of a parsed URL (curl_url_get with `flags`); nullopt when it has none.
std::optional<std::string> url_part(CURLU* url, CURLUPart which, unsigned flags = 0);

}  // namespace marglets::platform::curl
