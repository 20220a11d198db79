#pragma once
// One command request from the page and its answer.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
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
  // Arguments whose values are bytes, sent beside the JSON ones; `args::required<Bytes>` reads them first.
  std::map<std::string, Bytes, std::less<>> binary_args;
  // Bytes the page placed with the shell before sending the request, named by the tokens the shell gave
  // it; the shell swaps them for the bytes (payload, body, binary_args) before the request is routed.
  struct Placed {
    std::optional<std::string> payload;
    std::optional<std::vector<std::string>> body;           // the lots of the body, in order
    std::vector<std::pair<std::string, std::string>> args;  // key, token
    bool empty() const { return !payload && !body && args.empty(); }
  } placed;
  std::shared_ptr<Responder> responder;

  bool is_bytes() const { return std::holds_alternative<Bytes>(payload); }
};

// How deeply arrays and objects may nest in a request, the request object itself included.
inline constexpr int kMaxRequestDepth = 128;

// A request as the page's bridge sends it, without its responder: {"cmd": text, "args": any} or {"cmd": text,
// "bytes": [numbers 0-255]}. Bytes placed with the shell beforehand are named by their tokens instead:
// "bytesRef": token (the whole payload), "bodyRef": token (a request body) or "bodyRefs": [tokens] (a body
// made of these lots in order), and "binaryArgs": {key: token} (arguments beside "args"; a key in both is
// malformed). nullopt for anything else, a request nested deeper than kMaxRequestDepth included: the bridge
// refuses it as a malformed request.
std::optional<InvokeRequest> parse_page_request(std::string_view text);

// Answers carry bytes as JSON binary values (Json::binary); a bridge hands them to the page as bytes.
// This is the answer with every binary value replaced by null, and the JSON pointer of each one.
std::vector<std::pair<std::string, Bytes>> take_binary(Json& answer);
// The answer with every binary value as an array of numbers 0-255 (a bridge without a byte channel).
Json binary_as_arrays(Json answer);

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

// Bytes arguments are read from the request's binary arguments first, then from a JSON array of numbers.
template <>
Result<Bytes> required<Bytes>(const InvokeRequest& req, std::string_view key);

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
