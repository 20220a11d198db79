/*
 * Keeps the page's lasting cookies in a JSON file and builds the script that gives the page its
 * document.cookie. Data runs in a circle: load fills cookies_ from the file, init_script embeds
 * them in the script, the script reports each write as a JSON message, and apply checks that
 * message, updates cookies_ and saves. load has to come first, because it also sets the path that
 * save writes to. Cookies from the file and from the page pass the same name and value checks and
 * the same limit on their number.
 */
#include "shell/page_cookies.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "shell/log.h"

namespace marglets::shell {
namespace {

using Json = nlohmann::ordered_json;

// The script splits cookie text at `;` and at the first `=`, so a name holding either could not be
// told from its value or attributes.
bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > PageCookies::kMaxNameBytes) return false;
  for (unsigned char c : name) {
    // The byte is unsigned, so UTF-8 bytes from 0x80 up pass; as signed characters they would be
    // negative and fail the first test.
    if (c <= 0x20 || c == 0x7f || c == ';' || c == '=' || c == ',') return false;
  }
  return true;
}

// An empty value is allowed, and so are spaces, commas and `=`, since only the first `=` of a
// cookie ends its name.
bool valid_value(std::string_view value) {
  if (value.size() > PageCookies::kMaxValueBytes) return false;
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f || c == ';') return false;
  }
  return true;
}

// document.cookie for the app's page; the parsing covers what pages write: name=value with
// path, max-age and expires (other attributes are accepted and ignored).
constexpr std::string_view kScript = R"JS((() => {
  const jar = new Map(Object.entries(__COOKIES__));
  const nowSeconds = () => Date.now() / 1000;
  const report = (message) => {
    try {
      window.webkit.messageHandlers[__HANDLER__].postMessage(JSON.stringify(message));
    } catch (_) {}
  };
  const live = () => {
    const parts = [];
    for (const [name, cookie] of jar) {
      if (cookie.expires !== null && cookie.expires <= nowSeconds()) jar.delete(name);
      else parts.push(`${name}=${cookie.value}`);
    }
    return parts.join('; ');
  };
  const write = (text) => {
    const [pair, ...attributes] = String(text).split(';');
    const eq = pair.indexOf('=');
    const name = (eq < 0 ? '' : pair.slice(0, eq)).trim();
    const value = (eq < 0 ? pair : pair.slice(eq + 1)).trim();
    if (!name) return;
    let expires = null;
    let maxAge = null;
    for (const attribute of attributes) {
      const at = attribute.indexOf('=');
      const key = (at < 0 ? attribute : attribute.slice(0, at)).trim().toLowerCase();
      const arg = at < 0 ? '' : attribute.slice(at + 1).trim();
      if (key === 'max-age' && /^-?\d+$/.test(arg)) maxAge = Number(arg);
      else if (key === 'expires') {
        const time = Date.parse(arg);
        if (!Number.isNaN(time)) expires = Math.floor(time / 1000);
      }
    }
    if (maxAge !== null) expires = maxAge <= 0 ? 0 : Math.floor(nowSeconds()) + maxAge;
    if (expires !== null && expires <= nowSeconds()) jar.delete(name);
    else jar.set(name, { value, expires });
    report({ name, value, expires });
  };
  try {
    Object.defineProperty(document, 'cookie', { configurable: true, get: live, set: write });
  } catch (_) {}
})();
)JS";

// An expiry as whole seconds; one past what the stored form holds is kept as the latest it can hold.
std::int64_t expiry_seconds(const Json& expires) {
  // Has to come before the next test, since is_number_integer is also true for unsigned numbers.
  // Parsed integers without a minus sign are unsigned, so 9223372036854775808 arrives here and is
  // cut to 9223372036854775807.
  if (expires.is_number_unsigned()) {
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(expires.get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()));
  }
  if (expires.is_number_integer()) return expires.get<std::int64_t>();
  // Fractions and integers too long for 64 bits arrive as doubles: 1700000000.9 becomes
  // 1700000000, and 1e20 becomes the maximum.
  const double seconds = expires.get<double>();
  // 2^63 is the first double the conversion cannot take; the page's numbers are never NaN.
  if (seconds >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(seconds);
}

// The search goes on behind the inserted text, so a replacement that contains `what` is not
// expanded again. `what` must not be empty: it would match everywhere and the loop would not end.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

}  // namespace

void PageCookies::load(std::filesystem::path file, std::int64_t now) {
  // Kept even when the file does not exist yet, so that the first save can create it.
  file_ = std::move(file);
  cookies_.clear();
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  // With exceptions off, damaged text gives a discarded value, which fails the object test below.
  Json doc = Json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
  if (!doc.is_object()) return;
  for (const auto& [name, entry] : doc.items()) {
    // Counts accepted cookies only; skipped entries use up no room.
    if (cookies_.size() >= kMaxCookies) break;
    if (!valid_name(name) || !entry.is_object()) continue;
    const auto value = entry.find("value");
    const auto expires = entry.find("expires");
    if (value == entry.end() || !value->is_string() || expires == entry.end() || !expires->is_number_integer()) {
      continue;
    }
    Cookie cookie{value->get<std::string>(), expires->get<std::int64_t>()};
    if (!valid_value(cookie.value) || cookie.expires <= now) continue;
    cookies_.emplace(name, std::move(cookie));
  }
}

// Invalid UTF-8 in a cookie is replaced during the dump, which would otherwise throw.
std::string PageCookies::init_script() const {
  Json jar = Json::object();
  for (const auto& [name, cookie] : cookies_) jar[name] = {{"value", cookie.value}, {"expires", cookie.expires}};
  std::string script(kScript);
  // JSON text is a valid script literal once the line separators JSON allows are escaped.
  std::string literal = jar.dump(-1, ' ', false, Json::error_handler_t::replace);
  // In JSON text these characters can occur only inside strings, where the escape stands for the
  // same character, so the page reads the value unchanged.
  replace_all(literal, "\u2028", "\\u2028");
  replace_all(literal, "\u2029", "\\u2029");
  replace_all(script, "__COOKIES__", literal);
  // dump adds the quotes, which makes the name a complete script string.
  replace_all(script, "__HANDLER__", Json(kMessageHandler).dump());
  return script;
}

bool PageCookies::apply(std::string_view message_json, std::int64_t now) {
  Json message = Json::parse(message_json, nullptr, false);
  if (!message.is_object()) return false;
  const auto name = message.find("name");
  const auto value = message.find("value");
  const auto expires = message.find("expires");
  if (name == message.end() || !name->is_string() || value == message.end() || !value->is_string() ||
      expires == message.end() || !(expires->is_null() || expires->is_number())) {
    return false;
  }
  const std::string key = name->get<std::string>();
  if (!valid_name(key) || !valid_value(value->get<std::string>())) return false;

  bool changed = false;
  // The null test comes first because reading null as a number throws. A time equal to `now`
  // counts as past, as it does in load.
  if (expires->is_null() || expires->get<double>() <= static_cast<double>(now)) {
    // A session cookie is not kept across runs; it also replaces any stored one of the same name.
    changed = cookies_.erase(key) > 0;
  } else {
    auto it = cookies_.find(key);
    // The limit stops new names only; a stored cookie can still be changed when the set is full.
    if (it == cookies_.end() && cookies_.size() >= kMaxCookies) return false;
    Cookie next{value->get<std::string>(), expiry_seconds(*expires)};
    // Setting a cookie again with the same value and expiry does not touch the disk.
    if (it == cookies_.end() || it->second.value != next.value || it->second.expires != next.expires) {
      cookies_[key] = std::move(next);
      changed = true;
    }
  }
  if (changed) save();
  return changed;
}

void PageCookies::save() const {
  if (file_.empty()) return;
  Json doc = Json::object();
  for (const auto& [name, cookie] : cookies_) doc[name] = {{"value", cookie.value}, {"expires", cookie.expires}};
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  // The temporary file is in the same folder as the target, so the rename stays on one file system
  // and replaces the old file in one step.
  const auto tmp = file_.parent_path() / (file_.filename().string() + ".tmp");
  {
    // The block closes the stream before the rename below, so the buffered text has left the
    // stream by then.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << doc.dump();
    if (!out) {
      log::warn("marglets_lib::shell", "cannot write {}", tmp.string());
      return;
    }
  }
  std::filesystem::rename(tmp, file_, ec);
  if (ec) log::warn("marglets_lib::shell", "cannot replace {}: {}", file_.string(), ec.message());
}

}  // namespace marglets::shell
