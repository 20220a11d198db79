/*
 * Collects usage events from the page and posts them in batches from a background thread. init
 * checks the key and the host, prepares what all events share and starts the thread; handle puts
 * events into queue_, and flush_loop takes the whole queue at each interval and passes it to send
 * and post. The main side and the thread share the queue and the stop fields under mutex_, while
 * the endpoint, the key header and the options stay unchanged once the thread runs. At the Exit
 * event, stop lets the thread send the rest within a deadline and joins it.
 */
#include "shell/plugins/analytics/analytics.h"

#include <fmt/format.h>
#include <sodium.h>
#include <sys/utsname.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "base/http_status.h"
#include "base/text.h"
#include "platform/curl.h"
#include "shell/log.h"

namespace marglets::shell {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kBatch = 25;        // events per request, as the service takes them
constexpr std::size_t kMaxQueued = 1000;  // offline for long: the oldest events go first
constexpr auto kConnectTimeout = std::chrono::seconds(10);
constexpr auto kRequestTimeout = std::chrono::seconds(30);
constexpr std::string_view kSdkVersion = "marglets-shell-analytics@1.0.0";

// Seconds and milliseconds come from one reading of the clock, so they cannot fall on different
// sides of a second. The result looks like 2024-03-05T07:08:09.042Z.
std::string utc_timestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
}

std::string random_session_id() {
  unsigned char bytes[16];
  // sodium_init returns 1 when the library is already initialised, so only a negative result means
  // failure and leads to the fallback.
  if (sodium_init() >= 0) {
    randombytes_buf(bytes, sizeof bytes);
  } else {
    std::random_device device;
    for (auto& b : bytes) b = static_cast<unsigned char>(device());
  }
  std::string id;
  // Two hex digits for each byte, so the id has 32 characters.
  for (unsigned char b : bytes) id += fmt::format("{:02x}", b);
  return id;
}

// The region of "<letter>-<region>-<digits>", or nullopt for a key of another form.
std::optional<std::string> key_region(std::string_view key) {
  const auto first = key.find('-');
  // Without a first dash the search starts at npos and finds nothing. For "A-EU-123" the dashes
  // are at 1 and 4, the region is the two characters from 2, and the digits start at 5.
  const auto second = key.find('-', first == std::string_view::npos ? first : first + 1);
  if (first != 1 || second == std::string_view::npos || key.size() == second + 1) return std::nullopt;
  if (key[0] < 'A' || key[0] > 'Z') return std::nullopt;
  const auto region = key.substr(2, second - 2);
  if (region.empty()) return std::nullopt;
  for (char c : region) {
    if (c < 'A' || c > 'Z') return std::nullopt;
  }
  for (char c : key.substr(second + 1)) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return std::string(region);
}

class AnalyticsPlugin final : public Plugin {
 public:
  explicit AnalyticsPlugin(AnalyticsOptions options) : options_(std::move(options)) {}
  // Needed although jthread joins by itself: flush_loop does not look at the stop token, so
  // without stopping_ that join would not return. After an Exit event the thread is already joined
  // and this does nothing.
  ~AnalyticsPlugin() override { stop(/*flush=*/false); }

  std::string_view name() const override { return "analytics"; }

  // A bad key or a missing host only logs a warning and still counts as success, so the program
  // starts without analytics. enabled_ then stays false and no thread is started.
  Result<void> init(const AppHandle& app) override {
    const std::string key(text::trim(options_.app_key));
    const auto region = key_region(key);
    std::string host = options_.host ? std::string(text::trim(*options_.host)) : std::string();
    while (host.ends_with('/')) host.pop_back();
    if (!region) {
      log::warn(kAnalyticsLogTarget, "The analytics app key is not valid. Tracking will be disabled.");
      return {};
    }
    if (host.empty()) {
      if (*region == "SH") {
        log::warn(kAnalyticsLogTarget,
                  "Host parameter must be defined when using Self-Hosted App Key. Tracking will be disabled.");
      } else {
        log::warn(kAnalyticsLogTarget, "No analytics host is configured. Tracking will be disabled.");
      }
      return {};
    }
    key_header_ = "App-Key: " + key;
    endpoint_ = host + "/api/v0/events";
    utsname u{};
    const bool named = ::uname(&u) == 0;
    system_props_ = Json{{"isDebug",
#ifdef MARGLETS_TEST_HOOKS
                          true
#else
                          false
#endif
                         },
                         {"osName", "Linux"},
                         {"osVersion", named ? std::string(u.release) : std::string()},
                         {"appVersion", app.config().version},
                         {"sdkVersion", kSdkVersion}};
    session_id_ = random_session_id();
    enabled_ = true;
    // Started last, because the thread reads the fields set above without a lock.
    flusher_ = std::jthread([this](std::stop_token) { flush_loop(); });
    return {};
  }

  bool handle(const AppHandle&, std::string_view command, InvokeRequest& req) override {
    if (command != "track_event") return false;
    auto event_name = args::required<std::string>(req, "name");
    // A Result around an optional: the outer level fails on a bad argument, and an empty inner one
    // means that no props were given, which is queued as an empty object.
    auto props = args::optional<Json>(req, "props");
    if (!event_name) {
      req.responder->reject(event_name.error());
    } else if (text::trim(*event_name).empty()) {
      req.responder->reject(args::invalid_args("name", req.command, "expected an event name"));
    } else if (!props) {
      req.responder->reject(props.error());
    } else if (*props && !(*props)->is_object()) {
      req.responder->reject(args::invalid_args("props", req.command, "expected an object"));
    } else {
      queue(*event_name, *props ? **props : Json::object());
      // Tells the page only that the event was accepted; a failed delivery later appears in the
      // log alone.
      req.responder->resolve(nullptr);
    }
    return true;
  }

  void on_run_event(const AppHandle&, const RunEvent& event) override {
    if (event.kind == RunEventKind::Exit) stop(/*flush=*/true);
  }

 private:
  // Nothing is kept while tracking is disabled.
  void queue(const std::string& event_name, Json props) {
    if (!enabled_) return;
    Json event{{"timestamp", utc_timestamp()},
               {"sessionId", session_id_},
               {"eventName", event_name},
               {"systemProps", system_props_},
               {"props", std::move(props)}};
    std::lock_guard lock(mutex_);
    // The 1001st waiting event pushes out the first. Events already handed to send no longer
    // count.
    if (queue_.size() >= kMaxQueued) queue_.pop_front();
    queue_.push_back(std::move(event));
  }

  // Ends the background flushing; with `flush`, what is queued is sent first, within the exit limit.
  void stop(bool flush) {
    // True only while the thread runs, so stop may be called twice, or when init never started it.
    if (!flusher_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      flush_at_exit_ = flush;
      // Set on both paths, because a request already under way also has to end before the join
      // below can return.
      deadline_ = Clock::now() + options_.exit_flush_limit;
      has_deadline_ = true;
    }
    cv_.notify_all();
    flusher_.join();
  }

  void flush_loop() {
    std::unique_lock lock(mutex_);
    while (true) {
      // Wakes at the interval or as soon as stopping_ is set. If stop came during a send, the
      // condition already holds and the wait returns at once.
      cv_.wait_for(lock, options_.flush_interval, [&] { return stopping_; });
      if (stopping_ && !flush_at_exit_) return;
      std::deque<Json> events = std::exchange(queue_, {});
      // Read under the same lock that emptied the queue. If stop comes during the send, `last` is
      // still false, so one more round takes the events queued meanwhile.
      const bool last = stopping_;
      // The lock must be free while sending: the page could not queue events during a slow
      // request, and past_deadline locks the same mutex from this thread.
      lock.unlock();
      send(std::move(events));
      lock.lock();
      if (last) return;
    }
  }

  void send(std::deque<Json> events) {
    while (!events.empty()) {
      Json batch = Json::array();
      // 60 events go out as requests of 25, 25 and 10. An empty queue sends nothing.
      while (!events.empty() && batch.size() < kBatch) {
        batch.push_back(std::move(events.front()));
        events.pop_front();
      }
      if (auto posted = post(batch.dump(-1, ' ', false, Json::error_handler_t::replace)); !posted) {
        // Usage data is not worth a retry queue: the events are dropped.
        log::warn(kAnalyticsLogTarget, "could not send {} events: {}", batch.size() + events.size(), posted.error());
        return;
      }
    }
  }

  // Blocks until the request ends, so it belongs on the background thread.
  Result<void> post(const std::string& body) {
    const platform::curl::Easy easy = platform::curl::new_easy();
    if (!easy) return fail("could not create the HTTP client");
    CURL* h = easy.get();
    platform::curl::HeaderList headers(curl_slist_append(nullptr, "Content-Type: application/json"));
    // Appending to an existing list returns the same head, so the result is needed only to notice
    // a failure.
    if (!headers || curl_slist_append(headers.get(), key_header_.c_str()) == nullptr) return fail("out of memory");
    char errors[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_URL, endpoint_.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errors);
    // Keeps curl from using signals for its timeouts, which is not suitable in a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Turns a status of 400 or more into an error code; otherwise a refused batch would count as
    // sent.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    // curl keeps only a pointer to the body and to the header list, so both must live until the
    // transfer is over.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kConnectTimeout.count() * 1000));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(kRequestTimeout.count() * 1000));
    // Discards the answer; without a callback curl would write it to standard output. Returning
    // the full size tells curl that all was taken.
    curl_easy_setopt(
        h, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t size, std::size_t n, void*) { return size * n; });
    if (!options_.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_file.c_str());
    // At exit the request may run only until the exit limit.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    // A nonzero result from the progress callback aborts the transfer, which is reported as
    // CURLE_ABORTED_BY_CALLBACK below.
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(
        h, CURLOPT_XFERINFOFUNCTION, +[](void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
          return static_cast<AnalyticsPlugin*>(self)->past_deadline() ? 1 : 0;
        });
    const CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_OK) return {};
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (rc == CURLE_HTTP_RETURNED_ERROR) return fail(http_status_text(status));
    if (rc == CURLE_ABORTED_BY_CALLBACK) return fail("the program closed first");
    return fail(errors[0] != '\0' ? std::string(text::trim(errors)) : curl_easy_strerror(rc));
  }

  // False until stop has set a deadline, so during normal running only the curl timeouts limit a
  // request.
  bool past_deadline() {
    std::lock_guard lock(mutex_);
    return has_deadline_ && Clock::now() >= deadline_;
  }

  const AnalyticsOptions options_;
  bool enabled_ = false;  // set by init, read-only afterwards
  std::string key_header_;
  std::string endpoint_;
  std::string session_id_;
  Json system_props_;

  std::mutex mutex_;  // guards the queue and the stop fields below
  std::condition_variable cv_;
  std::deque<Json> queue_;
  bool stopping_ = false;
  bool flush_at_exit_ = false;
  bool has_deadline_ = false;
  Clock::time_point deadline_{};
  std::jthread flusher_;
};

}  // namespace

std::unique_ptr<Plugin> analytics_plugin(AnalyticsOptions options) {
  return std::make_unique<AnalyticsPlugin>(std::move(options));
}

}  // namespace marglets::shell
