#pragma once
// One command request from the page and its answer.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace marglets::shell {

using Bytes = std::vector<std::uint8_t>;

// Delivers exactly one answer; safe to call from any thread. An answer that is never given
// (a dropped request) is given as an error when the last reference goes.
class Responder {
 public:
  using Sink = std::function<void(bool ok, Json value)>;
  explicit Responder(Sink sink, std::string command = {});
  ~Responder();
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  void resolve(Json value);
  void reject(Json error);
  // A Result's error text becomes the rejection; its value the resolution.
  void answer(Result<Json> result);
  bool answered() const { return answered_.load(); }

 private:
  void deliver(bool ok, Json value);
  Sink sink_;
  std::string command_;
  std::atomic<bool> answered_{false};
};

// Called inside a catch block: logs the exception that escaped the handler of `what` (a command name) and
// returns the error text the caller answers with, "Command <what> failed: <reason>".
std::string thrown_failure(std::string_view what);

struct InvokeRequest {
  std::string command;
  // One JSON object of camelCase arguments, or the raw bytes the page sent instead.
  std::variant<Json, Bytes> payload = Json::object();
  // Bytes the page sent beside its arguments (a request body), when it sent any.
  std::optional<Bytes> body;
  std::shared_ptr<Responder> responder;

  bool is_bytes() const { return std::holds_alternative<Bytes>(payload); }
};

// How deeply arrays and objects may nest in a request, the request object itself included.
inline constexpr int kMaxRequestDepth = 128;

// A request as the page's bridge sends it: {"cmd": text, "args": any} or {"cmd": text, "bytes": [numbers
// 0-255]}, without its responder. nullopt for anything else, a request nested deeper than kMaxRequestDepth
// included: the bridge refuses it as a malformed request.
std::optional<InvokeRequest> parse_page_request(std::string_view text);

// Argument conversion. The failure texts are the bridge's own and reach the page unchanged.
namespace args {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view problem);
std::string fmt_missing(std::string_view command, std::string_view key);

// The JSON value under `key`, or nullptr when absent; fails for a bytes payload.
Result<const Json*> lookup(const InvokeRequest& req, std::string_view key);

template <class T>
Result<T> convert(const Json& value, std::string_view key, std::string_view command);
template <>
Result<std::string> convert<std::string>(const Json& value, std::string_view key, std::string_view command);
template <>
Result<bool> convert<bool>(const Json& value, std::string_view key, std::string_view command);
template <>
Result<std::uint32_t> convert<std::uint32_t>(const Json& value, std::string_view key, std::string_view command);
template <>
Result<std::uint64_t> convert<std::uint64_t>(const Json& value, std::string_view key, std::string_view command);
template <>
Result<Bytes> convert<Bytes>(const Json& value, std::string_view key, std::string_view command);
template <>
Result<Json> convert<Json>(const Json& value, std::string_view key, std::string_view command);

// A required argument: an absent key fails, and so does null (it has the wrong type).
template <class T>
Result<T> required(const InvokeRequest& req, std::string_view key) {
  const Json* v = MARGLETS_TRY(lookup(req, key));
  if (v == nullptr) return fail(invalid_args(key, req.command, fmt_missing(req.command, key)));
  return convert<T>(*v, key, req.command);
}

// An optional argument: absent and null both mean no value.
template <class T>
Result<std::optional<T>> optional(const InvokeRequest& req, std::string_view key) {
  const Json* v = MARGLETS_TRY(lookup(req, key));
  if (v == nullptr || v->is_null()) return std::optional<T>{};
  auto converted = convert<T>(*v, key, req.command);
  if (!converted) return fail(std::move(converted).error());
  return std::optional<T>(std::move(*converted));
}

}  // namespace args
}  // namespace marglets::shell
