/*
 * Runs HTTP requests for the page on one libcurl multi handle, driven by a thread of its own.
 * Public calls work on a table of shared Request records and post whatever touches a running
 * transfer to that thread as closures. Adding a request starts its transfer at once; after that,
 * send() takes the response head and read_body() takes the body piece by piece until it answers
 * done. Whichever side comes first leaves something for the other: the transfer stores a head,
 * bytes or an error, the caller parks a responder.
 */
#include "shell/plugins/http/fetch_engine.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "base/http_status.h"
#include "base/text.h"
#include "platform/curl.h"

namespace marglets::shell::http {
namespace {

// Below this many unread bytes a paused transfer goes on.
constexpr std::size_t kBodyLowWater = kBodyMaxChunk;
// Typed long because curl_easy_setopt is variadic and reads its numeric options as long.
constexpr long kCurlBufferBytes = 64 * 1024;

using EasyHandle = platform::curl::Easy;
using HeaderSlist = platform::curl::HeaderList;

using text::iequals;
using text::trim;

bool has_header(const HeaderList& headers, std::string_view name) {
  return std::ranges::any_of(headers, [&](const auto& h) { return iequals(h.first, name); });
}

// Removes every entry that matches, so a header given twice is gone altogether; case does not
// matter.
void drop_headers(HeaderList& headers, std::initializer_list<std::string_view> names) {
  std::erase_if(headers, [&](const auto& h) {
    return std::ranges::any_of(names, [&](std::string_view n) { return iequals(h.first, n); });
  });
}

// Other 3xx answers, such as 300 and 304, reach the page as ordinary responses.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Below this size a chunk rides in the answer as numbers: handing bytes over costs the page a fetch of
// their own, more than a streamed piece of a few hundred bytes is worth.
constexpr std::size_t kInlineChunkBytes = 16 * 1024;

// A large chunk travels as bytes: the bridge hands them to the page as a Uint8Array.
Json chunk_answer(Bytes chunk) {
  // A chunk of 16383 bytes becomes an array with one number per byte; one of 16384 goes out as
  // binary.
  Json value = chunk.size() < kInlineChunkBytes ? Json(Json::array_t(chunk.begin(), chunk.end()))
                                                : Json::binary(std::move(chunk));
  return Json{{"chunk", std::move(value)}, {"done", false}};
}

// Copies the bytes, since curl's buffer is valid only during the write callback.
Json chunk_answer(const std::uint8_t* data, std::size_t size) {
  return chunk_answer(Bytes(data, data + size));
}

}  // namespace

// One request's state as both threads see it. `mutex` guards every field below it.
struct Request {
  explicit Request(std::uint32_t id) : rid(id) {}
  // Never changes, so it is read without the mutex.
  const std::uint32_t rid;

  // The transfer's progress. It starts as the request is added; the page learns of a response only
  // through send(), so body reads wait for `head_taken`.
  enum class Phase { Sending, Streaming, Finished, Failed, Cancelled };
  std::mutex mutex;
  // Moves from Sending to Streaming to Finished. Failed can follow either of the first two, and
  // Cancelled can replace any phase.
  Phase phase = Phase::Sending;
  std::optional<Json> head;  // a head that came before send() asked for it
  // Set once a send() responder is given the head; it also turns away a second send().
  bool head_taken = false;
  std::shared_ptr<Responder> send_waiter;
  // Parked only while `unread` is empty, so bytes handed straight to it cannot overtake queued
  // ones.
  std::shared_ptr<Responder> read_waiter;
  std::deque<Bytes> unread;
  // The sum of the sizes in `unread`; change both under the same lock.
  std::size_t unread_bytes = 0;
  // Kept for a send or read that comes after the failure.
  std::string error;
  bool paused = false;
};

struct FetchEngine::Impl {
  // One hop of a request on the transfer thread (a redirect starts a new one). Transfer thread only.
  struct Transfer {
    // The curl callbacks are static and get just a Transfer pointer; this is their way back to the
    // engine.
    Impl* engine = nullptr;
    // Shared, so the record outlives its table entry while a transfer still uses it.
    std::shared_ptr<Request> request;
    // curl does not copy the request body, so the spec has to stay in place for as long as the
    // transfer runs.
    RequestSpec spec;
    std::uint32_t hops = 0;  // redirects followed so far
    EasyHandle easy;
    HeaderSlist header_list;
    char error_text[CURL_ERROR_SIZE] = {};
    // The response being read.
    std::string reason;
    // Kept as a list in arrival order, so repeated names such as Set-Cookie stay separate entries.
    HeaderList headers;
    bool published = false;
    // The Location value as received, possibly relative. Once set, the transfer has been stopped
    // on purpose.
    std::optional<std::string> redirect_to;
  };

  // The thread starts last because run() uses `multi` from its first round.
  explicit Impl(ScopeCheck check) : admits(std::move(check)) {
    multi = platform::curl::new_multi().release();
    thread = std::thread([this] { run(); });
  }

  // Joins the thread before touching curl state, which is then used from one thread only. Each
  // easy handle leaves the multi handle before it is freed, and the multi handle goes last.
  ~Impl() {
    {
      std::lock_guard lock(queue_mutex);
      stopping = true;
    }
    curl_multi_wakeup(multi);
    thread.join();
    for (auto& [rid, t] : transfers) curl_multi_remove_handle(multi, t->easy.get());
    transfers.clear();
    curl_multi_cleanup(multi);
  }

  // Called on the transfer thread, for redirect targets.
  ScopeCheck admits;
  CURLM* multi = nullptr;

  // The request table. Lock order: registry_mutex, then a Request's mutex.
  mutable std::mutex registry_mutex;
  // An entry goes away when its request is cancelled, or when the end of the body or a failure has
  // been claimed by a send or read.
  std::map<std::uint32_t, std::shared_ptr<Request>> requests;
  std::uint32_t next_rid = 1;

  // Work for the transfer thread; `queue_mutex` guards `queue` and `stopping`.
  std::mutex queue_mutex;
  // Runs in posting order, so a request's abort comes after its start.
  std::vector<std::function<void()>> queue;
  bool stopping = false;

  std::map<std::uint32_t, std::unique_ptr<Transfer>> transfers;  // transfer thread only
  std::thread thread;

  std::shared_ptr<Request> find(std::uint32_t rid) const {
    std::lock_guard lock(registry_mutex);
    auto it = requests.find(rid);
    return it == requests.end() ? nullptr : it->second;
  }

  // Drops just the table entry. Call it without holding a Request's mutex, or the lock order is
  // reversed.
  void forget(std::uint32_t rid) {
    std::lock_guard lock(registry_mutex);
    requests.erase(rid);
  }

  void post(std::function<void()> work) {
    {
      std::lock_guard lock(queue_mutex);
      queue.push_back(std::move(work));
    }
    // If the thread is not polling at this moment, the wakeup makes its next poll return at once,
    // so work posted in between is not left waiting.
    curl_multi_wakeup(multi);
  }

  // ---- transfer thread ----

  void run() {
    pthread_setname_np(pthread_self(), "marglets-http");
    for (;;) {
      std::vector<std::function<void()>> work;
      {
        std::lock_guard lock(queue_mutex);
        if (stopping) return;
        // Taking the whole batch lets the closures run without the lock, so post() is not held up
        // by them.
        work.swap(queue);
      }
      for (auto& w : work) w();
      int running = 0;
      curl_multi_perform(multi, &running);
      // Results are copied out first: finished() removes handles from the multi handle, which
      // invalidates the messages, and it may add a new hop.
      std::vector<std::pair<CURL*, CURLcode>> done;
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE) done.emplace_back(msg->easy_handle, msg->data.result);
      }
      for (auto [easy, result] : done) finished(easy, result);
      // Sleeps until there is socket activity, a curl timer, a wakeup, or one second has passed.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }

  void start(std::shared_ptr<Request> request, RequestSpec spec, std::uint32_t hops) {
    {
      std::lock_guard lock(request->mutex);
      // Catches a cancel that came before this hop. One that comes later queues its abort() behind
      // this call, where it finds the transfer in the table.
      if (request->phase == Request::Phase::Cancelled) return;
    }
    auto t = std::make_unique<Transfer>();
    t->engine = this;
    t->request = std::move(request);
    t->spec = std::move(spec);
    t->hops = hops;
    t->easy = platform::curl::new_easy();
    // configure() gives curl pointers into the Transfer, so it has to be on the heap with its spec
    // filled in before this.
    if (!t->easy || !configure(*t) || curl_multi_add_handle(multi, t->easy.get()) != CURLM_OK) {
      return fail_request(t->request, "the request could not be set up");
    }
    transfers[t->request->rid] = std::move(t);
  }

  bool configure(Transfer& t) {
    CURL* e = t.easy.get();
    const RequestSpec& s = t.spec;
    bool ok = true;
    // After the first failure the remaining options are skipped and `ok` stays false, so one test
    // at the end is enough.
    const auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(e, option, value) == CURLE_OK; };
    set(CURLOPT_URL, s.url.text.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed here, hop by hop, so each one is held to the scope.
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_ACCEPT_ENCODING, "");  // decoded bodies, as the web view's own fetch gives them
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_BUFFERSIZE, kCurlBufferBytes);
    set(CURLOPT_ERRORBUFFER, t.error_text);
    set(CURLOPT_PRIVATE, static_cast<void*>(&t));
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
    if (s.connect_timeout_ms) set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(*s.connect_timeout_ms));

    if (s.method == "GET") {
      set(CURLOPT_HTTPGET, 1L);
    } else if (s.method == "HEAD") {
      set(CURLOPT_NOBODY, 1L);
    } else {
      // A POST without a body still sends a length of zero. The data pointer is "" and not null,
      // because null would make curl ask a read callback for the body. The explicit size lets a
      // body contain zero bytes.
      if (s.body || s.method == "POST") {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s.body ? s.body->size() : 0));
        set(CURLOPT_POSTFIELDS, s.body && !s.body->empty() ? reinterpret_cast<const char*>(s.body->data()) : "");
      }
      // Replaces just the method word: a PUT with a body is set up like a POST, a DELETE without
      // one like a GET.
      if (s.method != "POST") set(CURLOPT_CUSTOMREQUEST, s.method.c_str());
    }

    curl_slist* list = nullptr;
    // A failed append returns null but leaves the old list intact, so `list` keeps it to be freed
    // later.
    const auto append = [&](const std::string& line) {
      curl_slist* next = curl_slist_append(list, line.c_str());
      if (next == nullptr)
        ok = false;
      else
        list = next;
    };
    // "Name;" is curl's notation for a header with an empty value; "Name:" would remove the header
    // instead.
    for (const auto& [name, value] : s.headers) append(value.empty() ? name + ";" : name + ": " + value);
    // No 100-continue wait for larger bodies, and no form type the page did not ask for.
    append("Expect:");
    if ((s.body || s.method == "POST") && !has_header(s.headers, "content-type")) append("Content-Type:");
    // The Transfer owns the list from here, since curl keeps the pointer without copying and needs
    // it for the whole transfer.
    t.header_list.reset(list);
    set(CURLOPT_HTTPHEADER, list);
    return ok;
  }

  // curl calls this once per header line. Returning anything but `n` ends the transfer.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (t.published) return n;  // trailers
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
      // A new response block (after 1xx ones): "HTTP/1.1 200 OK" or "HTTP/2 200".
      t.headers.clear();
      t.reason.clear();
      // The reason is what follows the second space: "HTTP/1.1 404 Not Found" gives "Not Found",
      // while "HTTP/2 200" has no second space and leaves it empty.
      auto first = line.find(' ');
      auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
      if (second != std::string_view::npos) t.reason = std::string(trim(line.substr(second + 1)));
      return n;
    }
    // A blank line closes a header block. A 1xx block is passed over, and the next status line
    // clears what it collected.
    if (trim(line).empty()) {
      long status = 0;
      curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
      if (status >= 100 && status < 200) return n;
      // With no redirects allowed, or no Location header, the 3xx answer itself goes to the page.
      if (is_redirect(status) && t.spec.max_redirections > 0) {
        auto location = std::ranges::find_if(t.headers, [](const auto& h) { return iequals(h.first, "location"); });
        if (location != t.headers.end()) {
          // The redirect's own body is never read; the next hop starts when this one ends.
          t.redirect_to = location->second;
          // curl reports this stop as a write error; finished() looks at `redirect_to` before the
          // result, so it does not count as a failure.
          return 0;
        }
      }
      t.engine->publish(t, status);
      return n;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !t.headers.empty()) {
      t.headers.back().second += " ";
      t.headers.back().second += trim(line);  // folded continuation line
      return n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    t.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    return n;
  }

  // Ends the Sending phase: the head goes to a waiting send(), or is stored until one comes.
  void publish(Transfer& t, long status) {
    t.published = true;
    Json headers = Json::array();
    for (const auto& [name, value] : t.headers) headers.push_back(Json::array({name, value}));
    // HTTP/2 and later carry no reason phrase; the page still gets the usual one.
    std::string reason = t.reason.empty() ? std::string(http_reason_phrase(status).value_or("")) : t.reason;
    Json answer{{"status", status},
                {"statusText", std::move(reason)},
                {"url", t.spec.url.text},
                {"headers", std::move(headers)},
                {"rid", t.request->rid}};
    std::shared_ptr<Responder> waiter;
    {
      std::lock_guard lock(t.request->mutex);
      // The request was cancelled in the meantime and its waiter already answered.
      if (t.request->phase != Request::Phase::Sending) return;
      t.request->phase = Request::Phase::Streaming;
      if (!t.request->send_waiter) {
        t.request->head = std::move(answer);  // send() hands it over
        return;
      }
      waiter = std::move(t.request->send_waiter);
      t.request->head_taken = true;
    }
    // Resolved after the lock is released, so no responder code runs while the request's mutex is
    // held.
    waiter->resolve(std::move(answer));
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (t.redirect_to || !t.published) return 0;
    Request& r = *t.request;
    std::shared_ptr<Responder> waiter;
    {
      std::lock_guard lock(r.mutex);
      if (r.phase == Request::Phase::Cancelled) return 0;
      // The limit is tested before a piece is queued, so `unread` can exceed it by up to one
      // write.
      if (r.read_waiter) {
        waiter = std::move(r.read_waiter);
      } else if (r.unread_bytes >= kBodyHighWater) {
        // curl keeps these bytes and offers them again after the resume.
        r.paused = true;
        return CURL_WRITEFUNC_PAUSE;
      } else {
        r.unread.emplace_back(data, data + n);
        r.unread_bytes += n;
        return n;
      }
    }
    waiter->resolve(chunk_answer(reinterpret_cast<const std::uint8_t*>(data), n));
    return n;
  }

  void finished(CURL* easy, CURLcode result) {
    void* priv = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &priv);
    auto* t = static_cast<Transfer*>(priv);
    curl_multi_remove_handle(multi, easy);
    // Taking the entry out keeps the Transfer alive through this function and frees the rid for
    // the next hop.
    auto node = transfers.extract(t->request->rid);
    if (node.empty()) return;
    std::unique_ptr<Transfer> owned = std::move(node.mapped());
    if (owned->redirect_to) return follow_redirect(std::move(owned));
    if (result == CURLE_OK && owned->published) return end_body(owned->request);
    // curl's error buffer is more specific than the general text for the code, but it can be
    // empty.
    const std::string detail = owned->error_text[0] != '\0' ? owned->error_text : curl_easy_strerror(result);
    if (!owned->published) {
      return fail_request(owned->request, fmt::format("error sending request for url ({}): {}", owned->spec.url.text,
                                                      result == CURLE_OK ? "no response" : detail));
    }
    fail_request(owned->request, fmt::format("error reading the response body: {}", detail));
  }

  // `request` refers into `*t`, which lives until this function returns; start() takes its own
  // shared copy.
  void follow_redirect(std::unique_ptr<Transfer> t) {
    const auto& request = t->request;
    // With a limit of 2, the hops numbered 0 and 1 may redirect; a redirect from hop 2 fails.
    if (t->hops >= t->spec.max_redirections) return fail_request(request, "too many redirects");
    auto resolved = resolve_url(t->spec.url.text, *t->redirect_to);
    if (!resolved) return fail_request(request, resolved.error());
    auto target = parse_url(*resolved);
    if (!target) return fail_request(request, target.error());
    // Tested before the next hop starts, so no connection is made to a target outside the scope.
    if (!admits(target->text)) {
      return fail_request(request, fmt::format("url not allowed on the configured scope: {}", target->text));
    }
    long status = 0;
    curl_easy_getinfo(t->easy.get(), CURLINFO_RESPONSE_CODE, &status);
    // The status was read above from this hop's handle. A 307 or 308 passes the rules below with
    // its method and body unchanged.
    RequestSpec next = std::move(t->spec);
    // The fetch standard's rules: these turn the request into a GET without a body.
    if (((status == 301 || status == 302) && next.method == "POST") ||
        (status == 303 && next.method != "GET" && next.method != "HEAD")) {
      next.method = "GET";
      next.body.reset();
      drop_headers(next.headers, {"content-encoding", "content-language", "content-location", "content-type"});
    }
    // Credentials stay with the origin they were meant for.
    if (!same_origin(next.url, *target)) drop_headers(next.headers, {"authorization", "proxy-authorization", "cookie"});
    // Replaced only after the origin comparison, which needs the URL of the hop just ended.
    next.url = std::move(*target);
    start(request, std::move(next), t->hops + 1);
  }

  // With no reader waiting, the table entry stays, so bytes still queued can be read before the
  // end is reported.
  void end_body(const std::shared_ptr<Request>& r) {
    std::shared_ptr<Responder> waiter;
    {
      std::lock_guard lock(r->mutex);
      if (r->phase != Request::Phase::Streaming) return;
      r->phase = Request::Phase::Finished;
      waiter = std::move(r->read_waiter);
    }
    if (!waiter) return;  // the next read answers the end
    forget(r->rid);
    waiter->resolve(Json{{"done", true}});
  }

  // The phase decides who hears of it: send() before the head, the reader after it. A finished,
  // failed or cancelled request is left alone.
  void fail_request(const std::shared_ptr<Request>& r, std::string text) {
    std::shared_ptr<Responder> waiter;
    {
      std::lock_guard lock(r->mutex);
      if (r->phase == Request::Phase::Sending) {
        waiter = std::move(r->send_waiter);
      } else if (r->phase == Request::Phase::Streaming) {
        waiter = std::move(r->read_waiter);
      } else {
        return;
      }
      r->phase = Request::Phase::Failed;
      r->error = text;
    }
    if (!waiter) return;  // the next send or read reports the failure
    forget(r->rid);
    waiter->reject(std::move(text));
  }

  void resume(std::uint32_t rid) {
    auto it = transfers.find(rid);
    // curl may call on_body() from inside this call, so it must not be made with the request's
    // mutex held.
    if (it != transfers.end()) curl_easy_pause(it->second->easy.get(), CURLPAUSE_CONT);
  }

  // Finding nothing is normal: the transfer may have ended, or never started, before the cancel
  // arrived.
  void abort(std::uint32_t rid) {
    auto it = transfers.find(rid);
    if (it == transfers.end()) return;
    curl_multi_remove_handle(multi, it->second->easy.get());
    transfers.erase(it);
  }
};

FetchEngine::FetchEngine(ScopeCheck admits) : impl_(std::make_unique<Impl>(std::move(admits))) {}
FetchEngine::~FetchEngine() = default;

std::uint32_t FetchEngine::add(RequestSpec spec) {
  std::shared_ptr<Request> r;
  {
    std::lock_guard lock(impl_->registry_mutex);
    r = std::make_shared<Request>(impl_->next_rid++);
    impl_->requests.emplace(r->rid, r);
  }
  // The raw `impl` pointer stays valid because closures run on the thread that ~Impl joins.
  impl_->post([impl = impl_.get(), r, spec = std::move(spec)]() mutable { impl->start(r, std::move(spec), 0); });
  return r->rid;
}

// Answers at once from a stored head or failure, and otherwise parks the responder for publish()
// or fail_request().
void FetchEngine::send(std::uint32_t rid, std::shared_ptr<Responder> responder) {
  auto r = impl_->find(rid);
  if (!r) return responder->reject(fmt::format("unknown request id {}", rid));
  Json head;
  std::string error;
  {
    std::lock_guard lock(r->mutex);
    if (r->head_taken || r->send_waiter) return responder->reject(fmt::format("request {} was already sent", rid));
    if (r->head) {
      head = std::move(*r->head);
      r->head.reset();
      r->head_taken = true;
    } else if (r->phase == Request::Phase::Failed) {
      error = r->error;
    } else {
      r->send_waiter = std::move(responder);
      return;
    }
  }
  // Done after the Request's mutex is released, as forget() takes the registry mutex. Later calls
  // with this rid get "unknown request id".
  if (!error.empty()) {
    impl_->forget(rid);
    return responder->reject(std::move(error));
  }
  responder->resolve(std::move(head));
}

void FetchEngine::read_body(std::uint32_t rid, std::shared_ptr<Responder> responder) {
  auto r = impl_->find(rid);
  if (!r) return responder->reject(fmt::format("unknown request id {}", rid));
  Json answer;
  bool resume = false;
  bool forget = false;
  std::string error;
  {
    std::lock_guard lock(r->mutex);
    if (!r->head_taken || r->phase == Request::Phase::Cancelled) {
      return responder->reject(fmt::format("request {} has no response yet", rid));
    }
    if (r->read_waiter) return responder->reject(fmt::format("request {} is already being read", rid));
    // Queued bytes come before the phase is looked at, so data received ahead of an end or a
    // failure is still delivered.
    if (!r->unread.empty()) {
      Bytes chunk;
      chunk.reserve(std::min(r->unread_bytes, kBodyMaxChunk));
      while (!r->unread.empty() && chunk.size() < kBodyMaxChunk) {
        Bytes& front = r->unread.front();
        // With room for 10 bytes and a front piece of 30, `take` is 10 and the piece keeps its
        // last 20 for the next read.
        const std::size_t take = std::min(front.size(), kBodyMaxChunk - chunk.size());
        chunk.insert(chunk.end(), front.begin(), front.begin() + static_cast<std::ptrdiff_t>(take));
        if (take == front.size()) {
          r->unread.pop_front();
        } else {
          front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(take));
        }
      }
      r->unread_bytes -= chunk.size();
      // Resuming at the low mark, not as soon as the queue dips under the high one, avoids a pause
      // and resume for each small read.
      if (r->paused && r->unread_bytes < kBodyLowWater) {
        r->paused = false;
        resume = true;
      }
      answer = chunk_answer(std::move(chunk));
    } else if (r->phase == Request::Phase::Finished) {
      answer = Json{{"done", true}};
      forget = true;
    } else if (r->phase == Request::Phase::Failed) {
      error = r->error;
      forget = true;
    } else {
      r->read_waiter = std::move(responder);
      if (r->paused) {
        r->paused = false;
        resume = true;
      }
    }
  }
  if (forget) impl_->forget(rid);
  if (resume) impl_->post([impl = impl_.get(), rid] { impl->resume(rid); });
  // Null means the responder was moved into `read_waiter`; the transfer thread answers it later.
  if (!responder) return;
  if (!error.empty()) return responder->reject(std::move(error));
  responder->resolve(std::move(answer));
}

// Removing the table entry first means that of two cancels for one rid, the second gets an error.
Result<void> FetchEngine::cancel(std::uint32_t rid) {
  std::shared_ptr<Request> r;
  {
    std::lock_guard lock(impl_->registry_mutex);
    auto it = impl_->requests.find(rid);
    if (it == impl_->requests.end()) return fail(fmt::format("unknown request id {}", rid));
    r = std::move(it->second);
    impl_->requests.erase(it);
  }
  std::shared_ptr<Responder> sending, reading;
  {
    std::lock_guard lock(r->mutex);
    // Set before the abort is posted, so start() and on_body() can stop even before it runs.
    r->phase = Request::Phase::Cancelled;
    sending = std::move(r->send_waiter);
    reading = std::move(r->read_waiter);
    r->unread.clear();
    r->unread_bytes = 0;
  }
  impl_->post([impl = impl_.get(), rid] { impl->abort(rid); });
  if (sending) sending->reject("request cancelled");
  if (reading) reading->reject("request cancelled");
  return {};
}

// Unlike cancel(), refuses while the head has not been handed over. The lock is released before
// cancel(), which takes the same mutex again.
Result<void> FetchEngine::cancel_body(std::uint32_t rid) {
  auto r = impl_->find(rid);
  if (!r) return fail(fmt::format("unknown request id {}", rid));
  {
    std::lock_guard lock(r->mutex);
    if (!r->head_taken) return fail(fmt::format("request {} has no response yet", rid));
  }
  return cancel(rid);
}

void FetchEngine::cancel_all() {
  // The ids are copied first because cancel() locks the registry and erases from the map. A
  // request that ends in between just gives an error, which is ignored.
  std::vector<std::uint32_t> rids;
  {
    std::lock_guard lock(impl_->registry_mutex);
    for (const auto& [rid, r] : impl_->requests) rids.push_back(rid);
  }
  for (auto rid : rids) (void)cancel(rid);
}

}  // namespace marglets::shell::http
