/*
 * Runs one blocking GET through libcurl and streams the body to the caller's sink. https_get sets
 * up the handle and a Transfer on its stack; during curl_easy_perform the callbacks use that
 * Transfer to enforce the size cap, feed the sink and watch the stop flag. A callback can only
 * tell libcurl to give up, so the reason is left in Transfer::failure and read after the transfer.
 */
#include "shell/plugins/updater/https_get.h"

#include <fmt/format.h>

#include <optional>

#include "base/http_status.h"
#include "base/text.h"
#include "platform/curl.h"

namespace marglets::shell::updater {
namespace {

constexpr long kMaxRedirects = 10;

// Lives on the calling thread for one transfer; libcurl calls back on that thread only.
struct Transfer {
  const GetOptions* options = nullptr;
  const BodySink* sink = nullptr;
  std::uint64_t received = 0;
  std::optional<std::string> failure;

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const std::size_t n = size * count;
    // Counted before the sink is called, so the piece that crosses the cap is not delivered. With
    // a cap of 100, pieces of 60 and 50 bytes fail at 110 and the sink has seen 60.
    self->received += n;
    const auto max = self->options->limits.max_bytes;
    if (max != 0 && self->received > max) {
      self->failure = fmt::format("the answer is larger than {} bytes", max);
      // Returning a count other than n makes libcurl end the transfer with a write error.
      return 0;
    }
    if (auto refused = (*self->sink)(std::string_view(data, n))) {
      self->failure = std::move(*refused);
      return 0;
    }
    return n;
  }

  static int on_progress(void* self_ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* stop = static_cast<Transfer*>(self_ptr)->options->stop;
    // A nonzero result aborts the transfer, which comes back as CURLE_ABORTED_BY_CALLBACK.
    return stop != nullptr && stop->load() ? 1 : 0;
  }
};

}  // namespace

Result<GetResult> https_get(const std::string& url, const GetOptions& options, const BodySink& sink) {
  const platform::curl::Easy easy = platform::curl::new_easy();
  if (!easy) return fail("could not create the HTTP client");
  CURL* h = easy.get();
  Transfer transfer;
  transfer.options = &options;
  transfer.sink = &sink;
  char errors[CURL_ERROR_SIZE] = {};
  const auto& limits = options.limits;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errors);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  platform::curl::follow_https_only(h, kMaxRedirects);
  // Turns statuses of 400 and above into an error, so the sink does not get an error page as body.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall_time.count()));
  if (limits.max_bytes != 0) {
    // Refuses early when the server announces too large a size; on_body catches bodies of
    // unannounced length.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  }
  if (!options.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
  if (!options.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  // Progress callbacks are off by default, and without this the stop flag would not be looked at.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);

  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (rc == CURLE_OK) return GetResult{status};
  // Comes before the code checks, because libcurl would report only a general write error here.
  if (transfer.failure) return fail(*transfer.failure);
  if (rc == CURLE_HTTP_RETURNED_ERROR) return fail(http_status_text(status));
  if (rc == CURLE_ABORTED_BY_CALLBACK) return fail("the program is closing");
  if (rc == CURLE_FILESIZE_EXCEEDED) return fail(fmt::format("the answer is larger than {} bytes", limits.max_bytes));
  return fail(errors[0] != '\0' ? std::string(text::trim(errors)) : curl_easy_strerror(rc));
}

}  // namespace marglets::shell::updater
