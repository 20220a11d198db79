// models_download: one resumable HTTPS download of a model file into its folder.
#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "base/http_status.h"
#include "base/text.h"
#include "model_downloads/internal.h"
#include "model_downloads/model_downloads.h"
#include "platform/curl.h"
#include "platform/fs.h"
#include "platform/unique_fd.h"
#include "shell/log.h"

namespace marglets::model_downloads {
namespace fs = std::filesystem;
namespace args = shell::args;
using Clock = std::chrono::steady_clock;

namespace {

constexpr long kMaxRedirects = 10;
// A transfer that moves less than one byte a second for this long is dead, not slow.
constexpr long kStallSeconds = 60;
constexpr long kReceiveBufferBytes = 256 * 1024;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

using CurlUrl = platform::curl::Url;
using platform::curl::url_part;

// Parses the URL and checks it against the allow-list: https and one of the allowed hosts.
Result<CurlUrl> parse_model_url(const std::string& text) {
  CurlUrl url = platform::curl::new_url();
  if (!url) return fail("Invalid model URL: out of memory");
  // Any well-formed scheme parses; the allow-list below is what refuses the others.
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK) {
    return fail(fmt::format("Invalid model URL: {}", curl_url_strerror(rc)));
  }
  unsigned host_flags = 0;
#ifdef CURLU_PUNYCODE
  host_flags |= CURLU_PUNYCODE;
#endif
  const auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  const auto host = url_part(url.get(), CURLUPART_HOST, host_flags);
  const auto hosts = allowed_download_hosts();
  const bool allowed = scheme && text::iequals(*scheme, "https") && host &&
                       std::ranges::find(hosts, text::ascii_lower(*host)) != hosts.end();
  if (!allowed) return fail(fmt::format("Model URL not allowed: {}", text));
  return url;
}

using text::trim;

// The header's value when the line is "<name>: value" (name compared without case).
std::optional<std::string_view> header_value(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return std::nullopt;
  if (!text::iequals(line.substr(0, name.size()), name)) return std::nullopt;
  return trim(line.substr(name.size() + 1));
}

struct DownloadArgs {
  std::string kind;
  std::string model_id;
  std::string url;
  std::optional<std::uint64_t> required_bytes;
  std::string name;
  std::string size;
};

#ifdef MARGLETS_TEST_HOOKS
const char* test_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}
#endif

// One transfer: the response head decides how the partial file is opened, the body is streamed into it.
// Lives on the download's task thread; libcurl calls back on that thread only.
class Transfer {
 public:
  Transfer(const shell::AppHandle& app, const DownloadArgs& args, DownloadRegistry::Flag cancel, fs::path partial,
           std::uint64_t existing)
      : app_(app), args_(args), cancel_(std::move(cancel)), partial_(std::move(partial)), existing_(existing) {}

  Result<void> run(CURLU* url, const fs::path& model_path) {
    platform::curl::Easy easy = platform::curl::new_easy();
    if (!easy) return fail("Download failed: could not create the HTTP client");
    easy_ = easy.get();
    CURL* h = easy.get();
    platform::curl::HeaderList headers;
    if (existing_ > 0) {
      const std::string range = fmt::format("Range: bytes={}-", existing_);
      headers.reset(curl_slist_append(nullptr, range.c_str()));
      if (!headers) return fail("Download failed: out of memory");
    }
    char errors[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_CURLU, url);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errors);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    platform::curl::follow_https_only(h, kMaxRedirects);
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's answer is not the response head
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    long stall_seconds = kStallSeconds;
#ifdef MARGLETS_TEST_HOOKS
    if (const char* ca = test_env("MARGLETS_TEST_CA_FILE")) curl_easy_setopt(h, CURLOPT_CAINFO, ca);
    if (const char* secs = test_env("MARGLETS_TEST_DOWNLOAD_STALL_SECS")) stall_seconds = std::atol(secs);
#endif
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stall_seconds);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    // Called about once a second even when nothing arrives, so a cancel is seen on a silent connection.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::on_xfer);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);

    const CURLcode rc = curl_easy_perform(h);
    easy_ = nullptr;
    if (rc != CURLE_OK) {
      if (failure_) return fail(*failure_);
      if (cancel_->load()) {
        cancelled_ = true;
        return fail("Download cancelled");
      }
      std::string text = errors[0] != '\0' ? std::string(trim(errors)) : curl_easy_strerror(rc);
      return fail(head_done_ ? fmt::format("Download stream error: {}", text)
                             : fmt::format("Download failed: {}", text));
    }
    if (!head_done_) return fail("Download failed: no response");
    if (total_ != 0 && downloaded_ != total_) {
      // The connection ended before the announced length: keep the bytes for a resume.
      return fail(fmt::format("Download stream error: body ended after {} of {} bytes", downloaded_, total_));
    }
    // On disk before it takes the model's name: after a crash a short file must not pass for a model.
    if (::fdatasync(file_.get()) != 0) return fail(platform::os_error_text(errno));
    if (::close(file_.release()) != 0 && errno != EINTR) return fail(platform::os_error_text(errno));
    if (::rename(partial_.c_str(), model_path.c_str()) != 0) {
      return fail(fmt::format("Failed to finalize download: {}", platform::os_error_text(errno)));
    }
    return {};
  }

  // Whether the transfer ended because the user cancelled it (not an error to report).
  bool cancelled() const {
    return cancelled_;
  }

 private:
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {  // a new response (after a redirect or an interim answer)
      self->content_range_.reset();
      self->has_location_ = false;
      return n;
    }
    if (auto v = header_value(line, "content-range")) self->content_range_ = std::string(*v);
    if (header_value(line, "location")) self->has_location_ = true;
    if (line != "\r\n" && line != "\n") return n;

    long status = 0;
    curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &status);
    if (status / 100 == 1) return n;                         // interim
    if (status / 100 == 3 && self->has_location_) return n;  // libcurl follows it
    return self->start_body(status) ? n : 0;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const std::size_t n = size * count;
    if (!self->head_done_) {
      self->failure_ = "Download failed: body without a response head";
      return 0;
    }
    if (self->cancel_->load()) {
      self->cancelled_ = true;
      self->failure_ = "Download cancelled";
      return 0;
    }
    const char* p = data;
    std::size_t left = n;
    while (left > 0) {
      const ssize_t written = ::write(self->file_.get(), p, left);
      if (written < 0) {
        if (errno == EINTR) continue;
        self->failure_ = fmt::format("Write failed: {}", platform::os_error_text(errno));
        return 0;
      }
      p += written;
      left -= static_cast<std::size_t>(written);
    }
    self->downloaded_ += n;
    self->maybe_report_progress();
    return n;
  }

  static int on_xfer(void* self_ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(self_ptr)->cancel_->load() ? 1 : 0;
  }

  // The final response head: status check, offset, and the partial file opened to match.
  bool start_body(long status) {
    if (status < 200 || status > 299) {
      failure_ = fmt::format("Failed to download: HTTP {} {}", status,
                             http_reason_phrase(status).value_or("<unknown status code>"));
      return false;
    }
    const bool partial_content = status == 206;
    if (partial_content) {
      // Appending is right only when the range begins where the file ends and runs to the end of the model.
      if (!range_continues(content_range_, existing_)) {
        failure_ = fmt::format("Failed to download: unexpected Content-Range: {}", content_range_.value_or("none"));
        return false;
      }
    }
    offset_ = partial_content ? existing_ : 0;
    downloaded_ = offset_;
    curl_off_t length = -1;
    curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    total_ = download_total(length, offset_);

    const bool append = partial_content && existing_ > 0;
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    file_.reset(::open(partial_.c_str(), flags, 0666));
    if (!file_) {
      failure_ = fmt::format("Failed to open partial file: {}", platform::os_error_text(errno));
      return false;
    }
    if (append) {
      // The bytes must land right after the ones the range was asked from.
      struct stat st {};
      if (::fstat(file_.get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) != existing_) {
        failure_ = fmt::format("Failed to open partial file: expected {} bytes in it", existing_);
        return false;
      }
    }
    last_progress_ = Clock::now() - std::chrono::seconds(1);  // the first chunk always reports
    head_done_ = true;
    return true;
  }

  void maybe_report_progress() {
    const auto now = Clock::now();
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_progress_);
    if (since <= kProgressInterval && !(total_ != 0 && downloaded_ == total_)) return;
    last_progress_ = now;
    emit_model_download_event(
        app_, DownloadProgress{args_.kind, args_.model_id, downloaded_, total_, progress_percent(downloaded_, total_)});
  }

  const shell::AppHandle& app_;
  const DownloadArgs& args_;
  DownloadRegistry::Flag cancel_;
  fs::path partial_;
  std::uint64_t existing_;

  CURL* easy_ = nullptr;
  std::optional<std::string> content_range_;  // of the response being received
  bool has_location_ = false;
  bool head_done_ = false;
  std::optional<std::string> failure_;  // set by a callback that stopped the transfer
  bool cancelled_ = false;
  platform::UniqueFd file_;
  std::uint64_t offset_ = 0;
  std::uint64_t downloaded_ = 0;
  std::uint64_t total_ = 0;
  Clock::time_point last_progress_{};
};

std::optional<std::uint64_t> regular_file_size(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

core::CommandResult models_download(const shell::AppHandle& app, const shell::InvokeRequest& req) {
  DownloadArgs a;
  a.kind = MARGLETS_TRY(args::required<std::string>(req, "kind"));
  a.model_id = MARGLETS_TRY(args::required<std::string>(req, "modelId"));
  a.url = MARGLETS_TRY(args::required<std::string>(req, "url"));
  a.required_bytes = MARGLETS_TRY(args::optional<std::uint64_t>(req, "requiredBytes"));
  a.name = MARGLETS_TRY(args::required<std::string>(req, "name"));
  a.size = MARGLETS_TRY(args::required<std::string>(req, "size"));

  MARGLETS_TRY(validate_model_file_name(a.kind, a.model_id));
  CurlUrl url = MARGLETS_TRY(parse_model_url(a.url));
  const fs::path dir = MARGLETS_TRY(model_dir_for_kind(app, a.kind));
  MARGLETS_TRY(platform::create_dir_all(dir));
  const fs::path model_path = dir / a.model_id;
  const fs::path partial_path = dir / fmt::format("{}.partial", a.model_id);

  if (regular_file_size(model_path).value_or(0) > 0) {
    emit_model_download_event(app, DownloadComplete{a.kind, a.model_id});
    return Json(nullptr);
  }
  const std::uint64_t existing = regular_file_size(partial_path).value_or(0);
  if (a.required_bytes) {
    const std::uint64_t free_bytes = MARGLETS_TRY(ensure_dir_free_bytes(dir));
    MARGLETS_TRY(check_disk_space(*a.required_bytes, existing, free_bytes));
  }

  auto& registry = app.state<DownloadRegistry>();
  const std::string key = DownloadRegistry::key(a.kind, a.model_id);
  // Two transfers into one partial file would interleave their bytes: the first keeps it.
  auto cancel = registry.try_register(key);
  if (!cancel) return fail(fmt::format("Download already in progress: {}", a.model_id));

  emit_model_download_event(app, DownloadStarted{a.kind, a.model_id, a.name, a.size, existing > 0});
  shell::log::info(kLogTarget, "download {} started (partial bytes {})", key, existing);

  Transfer transfer(app, a, cancel, partial_path, existing);
  const Result<void> outcome = transfer.run(url.get(), model_path);
  registry.remove(key, cancel);

  if (outcome) {
    shell::log::info(kLogTarget, "download {} complete", key);
    emit_model_download_event(app, DownloadComplete{a.kind, a.model_id});
    return Json(nullptr);
  }
  const std::string& error = outcome.error();
  shell::log::info(kLogTarget, "download {} ended: {}", key, error);
  // The page tells a cancel from a failure by its kind, not by its text.
  if (transfer.cancelled()) return std::unexpected(core::CommandError(kDownloadCancelled, error));
  emit_model_download_event(app, DownloadError{a.kind, a.model_id, error});
  return fail(error);
}

}  // namespace marglets::model_downloads
