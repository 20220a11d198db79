/*
 * Turns the page's messages into InvokeRequests, carries answers back and converts arguments to
 * C++ types. parse_page_request checks the shape of a message and either fills a request or
 * refuses it whole; bytes sent apart from the message appear there only as tokens in `placed`.
 * Commands then read arguments through lookup and convert, whose errors name the key and the
 * command. The Responder gives one answer per request, and take_binary or binary_as_arrays
 * prepares an answer's binary values for the way back.
 */
#include "shell/ipc.h"

#include <fmt/format.h>

#include <cmath>
#include <exception>
#include <limits>

#include "shell/log.h"

namespace marglets::shell {

Responder::Responder(Sink sink, std::string command) : sink_(std::move(sink)), command_(std::move(command)) {}

// The last owner letting go without an answer rejects the request, so a caller is not left
// waiting.
Responder::~Responder() {
  if (!answered_.load()) deliver(false, fmt::format("Command {} ended without an answer", command_));
}

void Responder::deliver(bool ok, Json value) {
  // The atomic exchange settles a race between threads: the first one sees false and delivers,
  // later ones return.
  if (answered_.exchange(true)) return;  // exactly one answer
  if (sink_) sink_(ok, std::move(value));
  // Frees what the sink captured at once, even if the Responder itself lives on.
  sink_ = nullptr;
}

void Responder::resolve(Json value) {
  deliver(true, std::move(value));
}
void Responder::reject(Json error) {
  deliver(false, std::move(error));
}
void Responder::answer(Result<Json> result) {
  if (result) {
    resolve(std::move(*result));
  } else {
    reject(Json(std::move(result).error()));
  }
}

// Call only from inside a catch block: the bare throw rethrows the exception being handled, and
// with none it would end the program.
std::string thrown_failure(std::string_view what) {
  std::string reason;
  try {
    throw;
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
    reason = "unknown exception";
  }
  log::error("marglets::shell", "{} threw: {}", what, reason);
  return fmt::format("Command {} failed: {}", what, reason);
}

namespace {

// An absent key gives nullopt and leaves `bad` alone; a key with an empty or non-string value sets
// it. `bad` is never cleared here, so one test after several calls covers them all.
std::optional<std::string> token_of(const Json& message, std::string_view key, bool& bad) {
  const auto it = message.find(key);
  if (it == message.end()) return std::nullopt;
  if (!it->is_string() || it->get_ref<const std::string&>().empty()) bad = true;
  return bad ? std::nullopt : std::optional<std::string>(it->get<std::string>());
}

// Escapes a key for a JSON Pointer: "a/b~c" becomes "a~1b~0c". Going character by character keeps
// the added tildes from being escaped again.
std::string escape_pointer_token(const std::string& key) {
  std::string out;
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

// Walks the value depth first, extending the pointer on the way: bytes at index 0 of "files" are
// listed as "/files/0", and a value that is itself binary as "".
void collect_binary(Json& value, const std::string& pointer, std::vector<std::pair<std::string, Bytes>>& out) {
  if (value.is_binary()) {
    Bytes bytes(std::move(value.get_binary()));
    // Only after the bytes are moved out, since the assignment destroys what the value held.
    value = nullptr;
    out.emplace_back(pointer, std::move(bytes));
  } else if (value.is_object()) {
    for (auto& [key, item] : value.items()) collect_binary(item, pointer + "/" + escape_pointer_token(key), out);
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) collect_binary(value[i], pointer + "/" + std::to_string(i), out);
  }
}

void binary_to_arrays(Json& value) {
  if (value.is_binary()) {
    // Built in full before the assignment, because the source bytes live inside the value being
    // replaced. The bytes 01 FF become [1,255].
    Json::array_t numbers(value.get_binary().begin(), value.get_binary().end());
    value = std::move(numbers);
  } else if (value.is_structured()) {
    for (auto& item : value) binary_to_arrays(item);
  }
}

}  // namespace

std::optional<InvokeRequest> parse_page_request(std::string_view text) {
  // The parser keeps its own stack, but copying, printing and comparing a value recurse once per level.
  bool too_deep = false;
  // The outermost object starts at depth 0, so kMaxRequestDepth nested levels pass and the next
  // one is refused.
  const auto limit_depth = [&too_deep](int depth, Json::parse_event_t event, Json&) {
    if (depth >= kMaxRequestDepth &&
        (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start)) {
      // Returning false only drops that one value and parsing goes on; without the flag the
      // request would be accepted with a part missing.
      too_deep = true;
      return false;
    }
    return true;
  };
  Json message = Json::parse(text, limit_depth, /*allow_exceptions=*/false);
  if (too_deep || message.is_discarded() || !message.is_object()) return std::nullopt;
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return std::nullopt;
  InvokeRequest req;
  req.command = cmd->get<std::string>();
  bool bad = false;
  req.placed.payload = token_of(message, "bytesRef", bad);
  // A single token is kept as a list of one, so both ways of sending a body end in the same field.
  if (auto body = token_of(message, "bodyRef", bad)) req.placed.body = std::vector<std::string>{std::move(*body)};
  if (bad) return std::nullopt;
  if (const auto lots = message.find("bodyRefs"); lots != message.end()) {
    // One body only: a message with both "bodyRef" and "bodyRefs" is refused. An empty list is
    // accepted and stays distinct from no body.
    if (!lots->is_array() || req.placed.body) return std::nullopt;
    std::vector<std::string> tokens;
    for (const auto& token : *lots) {
      if (!token.is_string() || token.get_ref<const std::string&>().empty()) return std::nullopt;
      tokens.push_back(token.get<std::string>());
    }
    req.placed.body = std::move(tokens);
  }
  if (const auto bytes = message.find("bytes"); bytes != message.end()) {
    if (!bytes->is_array() || req.placed.payload) return std::nullopt;
    Bytes raw;
    raw.reserve(bytes->size());
    for (const auto& b : *bytes) {
      // Whole numbers 0-255 only: anything else would silently become other bytes.
      if (!b.is_number_unsigned() && !(b.is_number_integer() && b.get<std::int64_t>() >= 0)) return std::nullopt;
      // Known to be non-negative here, so reading it unsigned cannot wrap: 255 passes, 256 refuses
      // the whole request.
      const auto value = b.get<std::uint64_t>();
      if (value > 255) return std::nullopt;
      raw.push_back(static_cast<std::uint8_t>(value));
    }
    req.payload = std::move(raw);
  } else if (req.placed.payload) {
    if (message.contains("args") || message.contains("binaryArgs")) return std::nullopt;
    // Empty bytes mark the request as a bytes payload; its token is in placed.payload.
    req.payload = Bytes{};
  } else if (auto args = message.find("args"); args != message.end()) {
    req.payload = std::move(*args);
  }
  if (const auto binary = message.find("binaryArgs"); binary != message.end()) {
    // is_bytes is tested before std::get, which would throw on a bytes payload.
    if (!binary->is_object() || req.is_bytes() || !std::get<Json>(req.payload).is_object()) return std::nullopt;
    const Json& args = std::get<Json>(req.payload);
    for (const auto& [key, token] : binary->items()) {
      // A key present in both places is refused, so each argument has one source.
      if (!token.is_string() || token.get_ref<const std::string&>().empty() || args.contains(key)) return std::nullopt;
      req.placed.args.emplace_back(key, token.get<std::string>());
    }
  }
  return req;
}

// The answer keeps its shape, with null where bytes were, so each returned pointer still leads to
// its place in it.
std::vector<std::pair<std::string, Bytes>> take_binary(Json& answer) {
  std::vector<std::pair<std::string, Bytes>> out;
  collect_binary(answer, "", out);
  return out;
}

Json binary_as_arrays(Json answer) {
  binary_to_arrays(answer);
  return answer;
}

namespace args {
namespace {

// Strings are printed as JSON, quoted and escaped. Kinds without a case of their own, such as
// binary, come out as "value".
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::string:
      return fmt::format("string {}", v.dump());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", v.get<double>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

// For u32, 7 converts; 4294967296 and -1 are an "invalid value", while 1.5 and "7" are an "invalid
// type".
template <class U>
Result<U> to_unsigned(const Json& v, std::string_view key, std::string_view command, std::string_view name) {
  // The parser stores non-negative integers as unsigned, but a Json made from a signed C++ integer
  // stays signed, so both forms are accepted.
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<U>::max()) {
      return fail(invalid_args(key, command, fmt::format("invalid value: {}, expected {}", describe(v), name)));
    }
    return static_cast<U>(n);
  }
  if (v.is_number_integer()) {  // negative
    return fail(invalid_args(key, command, fmt::format("invalid value: {}, expected {}", describe(v), name)));
  }
  if (v.is_number_float()) {
    // JavaScript sends whole numbers like 4.0 as integers already; any fraction is refused.
    return fail(invalid_args(key, command, invalid_type(v, name)));
  }
  return fail(invalid_args(key, command, invalid_type(v, name)));
}

}  // namespace

std::string invalid_args(std::string_view key, std::string_view command, std::string_view problem) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, problem);
}

std::string fmt_missing(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

// An error means a bytes payload. A null pointer means the key is missing or the payload is no
// object, while a key holding JSON null gives a real pointer. The pointer leads into `req` and is
// valid only while that lives unchanged.
Result<const Json*> lookup(const InvokeRequest& req, std::string_view key) {
  if (req.is_bytes()) {
    return fail(
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", req.command, key));
  }
  const Json& obj = std::get<Json>(req.payload);
  if (!obj.is_object()) return static_cast<const Json*>(nullptr);
  auto it = obj.find(key);
  if (it == obj.end()) return static_cast<const Json*>(nullptr);
  return &*it;
}

template <>
Result<std::string> convert<std::string>(const Json& v, std::string_view key, std::string_view command) {
  if (!v.is_string()) return fail(invalid_args(key, command, invalid_type(v, "a string")));
  return v.get<std::string>();
}

template <>
Result<bool> convert<bool>(const Json& v, std::string_view key, std::string_view command) {
  // Nothing is coerced: 0, 1 and "true" are refused.
  if (!v.is_boolean()) return fail(invalid_args(key, command, invalid_type(v, "a boolean")));
  return v.get<bool>();
}

template <>
Result<std::uint32_t> convert<std::uint32_t>(const Json& v, std::string_view key, std::string_view command) {
  return to_unsigned<std::uint32_t>(v, key, command, "u32");
}

template <>
Result<std::uint64_t> convert<std::uint64_t>(const Json& v, std::string_view key, std::string_view command) {
  return to_unsigned<std::uint64_t>(v, key, command, "u64");
}

template <>
Result<Bytes> convert<Bytes>(const Json& v, std::string_view key, std::string_view command) {
  if (!v.is_array()) return fail(invalid_args(key, command, invalid_type(v, "a sequence")));
  Bytes out;
  out.reserve(v.size());
  for (const auto& item : v) {
    const bool whole = item.is_number_unsigned() || (item.is_number_integer() && item.get<std::int64_t>() >= 0);
    if (!whole || item.get<std::uint64_t>() > 255) {
      // Whole numbers out of range, such as 256 or -1, are reported as a wrong value; fractions
      // and other kinds as a wrong type. One bad item refuses the whole array.
      const std::string problem = item.is_number() && !item.is_number_float()
                                      ? fmt::format("invalid value: {}, expected u8", describe(item))
                                      : invalid_type(item, "u8");
      return fail(invalid_args(key, command, problem));
    }
    out.push_back(static_cast<std::uint8_t>(item.get<std::uint64_t>()));
  }
  return out;
}

template <>
Result<Bytes> required<Bytes>(const InvokeRequest& req, std::string_view key) {
  // Bytes sent apart from the JSON come first, then an array of numbers under the same key. The
  // result is a copy, as the request is const.
  if (const auto it = req.binary_args.find(key); it != req.binary_args.end()) return it->second;
  const Json* v = MARGLETS_TRY(lookup(req, key));
  if (v == nullptr) return fail(invalid_args(key, req.command, fmt_missing(req.command, key)));
  return convert<Bytes>(*v, key, req.command);
}

// Any value passes unchanged, null included, so the command checks the shape itself.
template <>
Result<Json> convert<Json>(const Json& v, std::string_view, std::string_view) {
  return v;
}

}  // namespace args
}  // namespace marglets::shell
