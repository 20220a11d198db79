/*
 * Answers a request for an audio file with the whole file (200), one byte range (206) or an error
 * status. The URI is split, its path decoded once and resolved under the user data folder, and the
 * file opened; type, size and content then all come from that one descriptor. A refused URI or
 * path gives 403, a file that cannot be opened or is not regular 404, an unusable range 416 and a
 * failed read 500. Nothing is kept between requests.
 */
#include "audio_protocol/audio_protocol.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "base/http_status.h"
#include "base/text.h"
#include "core/paths.h"
#include "files/files.h"
#include "platform/unique_fd.h"

namespace marglets::audio_protocol {
namespace fs = std::filesystem;

namespace {

using text::trim;

// An unsigned decimal number with at most one leading "+", fitting 64 bits.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  // "+5" reads as 5; a lone "+" is then empty and "++5" meets a non-digit, so both are refused.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned overflow would wrap silently. With
    // 1844674407370955161 read so far, a next digit 5 just fits and a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in a single pass, so "%2541" becomes "%41" and not "A". A broken escape such as "%4" or
// "%zz" stays as written. The result is raw bytes, which the caller must check for UTF-8.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

using text::is_valid_utf8;

// Both are views into the URI given to split_uri and must not outlive its text.
struct SplitUri {
  std::string_view host;
  std::string_view path;  // still percent-encoded
};

// scheme://[userinfo@]host[:port]/path[?query][#fragment]
std::optional<SplitUri> split_uri(std::string_view uri) {
  const auto marker = uri.find("://");
  if (marker == std::string_view::npos) return std::nullopt;
  std::string_view rest = uri.substr(marker + 3);
  // The query and fragment go first, so a slash or "@" inside them cannot be taken for part of the
  // path or host.
  rest = rest.substr(0, rest.find_first_of("?#"));
  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  SplitUri out;
  out.path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    const auto port = authority.substr(colon + 1);
    // Only an all-digit or empty port is cut: "audio:8080" and "audio:" give "audio", while
    // "audio:x" stays whole and so fails the caller's host comparison.
    if (std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; })) authority = authority.substr(0, colon);
  }
  out.host = authority;
  return out;
}

// The cast keeps bytes above 127 from being negative where char is signed.
bool printable_header(std::string_view value) {
  return std::ranges::all_of(value, [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 32 && c <= 126);
  });
}

// Reads `count` bytes at `offset` (to the end of the file when `to_end`); nullopt on a failed or short read.
std::optional<std::string> read_at(int fd, std::uint64_t offset, std::uint64_t count, bool to_end) {
  std::string out;
  std::size_t used = 0;
  bool failed = false;
  const auto fill = [&](std::size_t want) {
    // Growing this way keeps the bytes already read and need not zero the rest first; the returned
    // count becomes the string's length. Since `used` lives outside the lambda, a second fill goes
    // on where the first stopped.
    out.resize_and_overwrite(want, [&](char* data, std::size_t size) {
      while (used < size) {
        const ssize_t n = ::pread(fd, data + used, size - used, static_cast<off_t>(offset + used));
        if (n < 0) {
          if (errno == EINTR) continue;
          failed = true;
          break;
        }
        // End of file: the loop stops short and the caller of fill judges by `used`.
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
      }
      return used;
    });
  };
  // Whole-file reads ask for one byte past the size, so reaching the end needs no second buffer.
  std::size_t asked = static_cast<std::size_t>(to_end ? count + 1 : count);
  // A file of 100 bytes is asked for 101 and yields 100, which ends it. Had it grown to 300, the
  // 101 would fill up and the request would double to 202, then 404.
  fill(asked);
  while (!failed && to_end && used == asked) fill(asked *= 2);  // the file grew meanwhile
  // A whole-file read accepts a file that has shrunk; a range must be complete, since its headers
  // state the exact length.
  if (failed || (!to_end && used != count)) return std::nullopt;
  return out;
}

shell::UriResponse file_response(int status, std::string_view content_type, std::string body) {
  shell::UriResponse res;
  res.status = status;
  res.headers = {{"Content-Type", std::string(content_type)}, {"Accept-Ranges", "bytes"}};
  res.body = std::move(body);
  return res;
}

}  // namespace

std::string_view content_type_for(const fs::path& path) {
  // extension() includes the dot: "Take.MP3" gives ".mp3", then "mp3". A name without one gives an
  // empty text and the general type at the end.
  std::string ext = text::ascii_lower(path.extension().native());
  if (!ext.empty()) ext.erase(0, 1);
  if (ext == "wav") return "audio/wav";
  if (ext == "mp3") return "audio/mpeg";
  if (ext == "m4a") return "audio/mp4";
  if (ext == "aac") return "audio/aac";
  if (ext == "ogg") return "audio/ogg";
  if (ext == "flac") return "audio/flac";
  if (ext == "webm") return "audio/webm";
  return "application/octet-stream";
}

shell::UriResponse audio_error_response(int status) {
  shell::UriResponse res;
  res.status = status;
  res.headers = {{"Content-Type", "text/plain"}};
  res.body = std::string(http_reason_phrase(status).value_or("Error"));
  return res;
}

std::optional<ByteRange> parse_range_header(std::string_view value, std::uint64_t size) {
  value = trim(value);
  if (!value.starts_with("bytes=")) return std::nullopt;
  value.remove_prefix(6);
  // Only the first range counts: "bytes=0-1,5-9" is answered as 0-1.
  const std::string_view spec = trim(value.substr(0, value.find(',')));
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view before = spec.substr(0, dash);
  const std::string_view after = spec.substr(dash + 1);

  if (!before.empty()) {
    const auto first = parse_u64(before);
    // This also refuses every start in an empty file, so `size - 1` below cannot wrap.
    if (!first || *first >= size) return std::nullopt;
    std::uint64_t end = 0;
    if (after.empty()) {
      // For a file of 20000000 bytes, "bytes=0-" gives 0-8388607 and the client asks again for
      // more. A range with a given end is not limited this way.
      end = *first > UINT64_MAX - (kOpenRangeLimit - 1) ? UINT64_MAX : *first + (kOpenRangeLimit - 1);
    } else {
      const auto given = parse_u64(after);
      if (!given) return std::nullopt;
      end = *given;
    }
    const std::uint64_t last = std::min(end, size - 1);
    // Catches a reversed range such as "5-3".
    if (last < *first) return std::nullopt;
    return ByteRange{*first, last};
  }

  if (after.empty()) return std::nullopt;
  const auto count = parse_u64(after);
  if (!count || size == 0 || *count == 0) return std::nullopt;
  // A suffix range counts from the end: of 2000 bytes, "-500" gives 1500-1999 and "-5000" the
  // whole file, 0-1999.
  return ByteRange{*count > size ? 0 : size - *count, size - 1};
}

shell::UriResponse serve_audio_request_in(const fs::path& user_data_dir, const shell::UriRequest& request) {
  const auto uri = split_uri(request.uri);
  if (!uri || uri->host != "audio") return audio_error_response(403);

  std::string_view raw = uri->path;
  while (raw.starts_with('/')) raw.remove_prefix(1);
  const std::string decoded = percent_decode(raw);
  if (!is_valid_utf8(decoded)) return audio_error_response(403);
  // The "./" keeps the path relative even if decoding "%2F" put a slash at its front.
  const auto path = files::resolve_entry_audio_path_in(user_data_dir, "./" + decoded);
  if (!path) return audio_error_response(403);

  // The resolved path has no links left; one appearing now is refused. Non-blocking so a FIFO
  // cannot hold the caller; anything but a regular file counts as not there.
  platform::UniqueFd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return audio_error_response(404);
  struct stat st {};
  // Asking the descriptor, not the path, ties the type and size to the very file that is read.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return audio_error_response(404);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::string_view content_type = content_type_for(*path);

  const auto range_header = request.header("Range");
  // A Range header with unprintable characters counts as absent, so the whole file is sent instead
  // of a 416.
  if (!range_header || !printable_header(*range_header)) {
    auto body = read_at(fd.get(), 0, size, /*to_end=*/true);
    fd.reset();
    if (!body) return audio_error_response(500);
    auto res = file_response(200, content_type, std::move(*body));
    // Taken from the body, because the file may have changed size since fstat.
    res.headers.emplace_back("Content-Length", std::to_string(res.body.size()));
    return res;
  }

  const auto range = parse_range_header(*range_header, size);
  if (!range) {
    shell::UriResponse res;
    res.status = 416;
    // The 416 tells the client the current size, so it can ask again within it.
    res.headers = {{"Content-Range", fmt::format("bytes */{}", size)}};
    return res;
  }
  // Both ends are included: 0-499 is 500 bytes.
  const std::uint64_t length = range->last - range->first + 1;
  auto body = read_at(fd.get(), range->first, length, /*to_end=*/false);
  fd.reset();
  if (!body) return audio_error_response(500);
  auto res = file_response(206, content_type, std::move(*body));
  res.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", range->first, range->last, size));
  res.headers.emplace_back("Content-Length", std::to_string(length));
  return res;
}

shell::UriResponse serve_audio_request(const shell::AppHandle& app, const shell::UriRequest& request) {
  const auto data_dir = core::resolve_user_data_dir(app);
  // Without a data folder there is nothing to resolve against, which is answered like a refused
  // path.
  if (!data_dir) return audio_error_response(403);
  return serve_audio_request_in(*data_dir, request);
}

}  // namespace marglets::audio_protocol
