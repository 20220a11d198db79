#include "shell/ipc.h"

#include <fmt/format.h>

#include <cmath>
#include <exception>
#include <limits>

#include "shell/log.h"

namespace marglets::shell {

Responder::Responder(Sink sink, std::string command) : sink_(std::move(sink)), command_(std::move(command)) {}

Responder::~Responder() {
  if (!answered_.load()) deliver(false, fmt::format("Command {} ended without an answer", command_));
}

void Responder::deliver(bool ok, Json value) {
  if (answered_.exchange(true)) return;  // exactly one answer
  if (sink_) sink_(ok, std::move(value));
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

std::optional<InvokeRequest> parse_page_request(std::string_view text) {
  // The parser keeps its own stack, but copying, printing and comparing a value recurse once per level.
  bool too_deep = false;
  const auto limit_depth = [&too_deep](int depth, Json::parse_event_t event, Json&) {
    if (depth >= kMaxRequestDepth &&
        (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start)) {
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
  if (const auto bytes = message.find("bytes"); bytes != message.end()) {
    if (!bytes->is_array()) return std::nullopt;
    Bytes raw;
    raw.reserve(bytes->size());
    for (const auto& b : *bytes) {
      // Whole numbers 0-255 only: anything else would silently become other bytes.
      if (!b.is_number_unsigned() && !(b.is_number_integer() && b.get<std::int64_t>() >= 0)) return std::nullopt;
      const auto value = b.get<std::uint64_t>();
      if (value > 255) return std::nullopt;
      raw.push_back(static_cast<std::uint8_t>(value));
    }
    req.payload = std::move(raw);
  } else if (auto args = message.find("args"); args != message.end()) {
    req.payload = std::move(*args);
  }
  return req;
}

namespace args {
namespace {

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

template <class U>
Result<U> to_unsigned(const Json& v, std::string_view key, std::string_view command, std::string_view name) {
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
Result<Json> convert<Json>(const Json& v, std::string_view, std::string_view) {
  return v;
}

}  // namespace args
}  // namespace marglets::shell
