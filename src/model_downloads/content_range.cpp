// The head of a resumed download: where the bytes of a 206 answer go, and how big the model is.
#include <charconv>

#include "model_downloads/internal.h"

namespace marglets::model_downloads {
namespace {

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<ContentRange> parse_content_range(std::string_view value) {
  if (!value.starts_with("bytes ")) return std::nullopt;
  value.remove_prefix(6);
  const auto dash = value.find('-');
  const auto slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  ContentRange range;
  auto first = parse_u64(value.substr(0, dash));
  auto last = parse_u64(value.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) return std::nullopt;
  range.first = *first;
  range.last = *last;
  const auto complete = value.substr(slash + 1);
  if (complete != "*") {
    range.complete = parse_u64(complete);
    // A range must lie inside the whole: its last byte comes before the complete length.
    if (!range.complete || range.last >= *range.complete) return std::nullopt;
  }
  return range;
}

bool range_continues(std::optional<std::string_view> content_range, std::uint64_t existing) {
  const auto range = content_range ? parse_content_range(*content_range) : std::nullopt;
  // With last < complete, last + 1 cannot wrap.
  return range && range->first == existing && (!range->complete || range->last + 1 == *range->complete);
}

std::uint64_t download_total(std::int64_t content_length, std::uint64_t offset) {
  if (content_length < 0) return 0;
  const auto length = static_cast<std::uint64_t>(content_length);
  return length > UINT64_MAX - offset ? 0 : length + offset;
}

}  // namespace marglets::model_downloads
