#pragma once
// The marglets-audio URL scheme: entry audio files served to the page with byte ranges.
// Stateless; safe to call from any thread, any number at a time.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "shell/app.h"

namespace marglets::audio_protocol {

inline constexpr std::string_view kScheme = "marglets-audio";
// An open-ended range ("bytes=N-") is served in pieces of at most this many bytes.
inline constexpr std::uint64_t kOpenRangeLimit = 8 * 1024 * 1024;

// An inclusive byte range.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  bool operator==(const ByteRange&) const = default;
};

// Answers one request for "marglets-audio://audio/entries/<entry id>/<file name>". Only `uri`
// (host and still percent-encoded path; a query is ignored) and the Range header are read, so a
// loopback request rewritten to that URI is served exactly like the scheme's own.
shell::UriResponse serve_audio_request(const shell::AppHandle& app, const shell::UriRequest& request);
// The same over a given user data folder.
shell::UriResponse serve_audio_request_in(const std::filesystem::path& user_data_dir, const shell::UriRequest& request);

// Content-Type "text/plain" with the status's reason phrase ("Error" when it has none) as the body.
shell::UriResponse audio_error_response(int status);

// The first range of a "bytes=" header, clipped to the file; nullopt when unparsable or unsatisfiable.
std::optional<ByteRange> parse_range_header(std::string_view value, std::uint64_t size);

// The content type for a file's extension (compared in ASCII lower case).
std::string_view content_type_for(const std::filesystem::path& path);

}  // namespace marglets::audio_protocol
