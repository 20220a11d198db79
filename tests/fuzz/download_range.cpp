// A resumed model download's answer head: its Content-Range against the bytes already on disk, and the
// model's size from the announced length.
#include "harness.h"
#include "model_downloads/internal.h"

using namespace marglets;
using namespace marglets::model_downloads;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::as_text(data, size);
  const std::uint64_t existing = fuzz::take_u64(input);
  const auto length = static_cast<std::int64_t>(fuzz::take_u64(input));

  if (const auto range = parse_content_range(input)) {
    FUZZ_CHECK(range->first <= range->last);
    if (range->complete) FUZZ_CHECK(range->last < *range->complete);
  }
  if (range_continues(input, existing)) {
    const auto range = parse_content_range(input);
    FUZZ_CHECK(range && range->first == existing);
    if (range->complete) FUZZ_CHECK(range->last + 1 == *range->complete && *range->complete > existing);
  }
  const std::uint64_t total = download_total(length, existing);
  if (length >= 0 && total != 0)
    FUZZ_CHECK(total >= existing && total - existing == static_cast<std::uint64_t>(length));
  return 0;
}
