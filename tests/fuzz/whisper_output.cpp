// What whisper-cli writes: its JSON output (read as the worker reads it, then turned into the page's event)
// and its standard error, line by line (progress lines and the kept error text).
#include "base/text.h"
#include "harness.h"
#include "transcription/worker.h"

using namespace marglets;
using namespace marglets::transcription;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);

  if (auto transcript = parse_whisper_json(utf8_lossy(input))) {
    Json segments = Json::array();
    for (const auto& s : transcript->segments)
      segments.push_back({{"start", s.start}, {"end", s.end}, {"text", s.text}});
    const Json event = {{"type", "success"}, {"result", {{"text", transcript->text}, {"segments", segments}}}};
    (void)event.dump();  // the page's event: throws on text that is not UTF-8
  }

  KeptErrorText kept;
  std::string_view rest = input;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string line = utf8_lossy(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (const auto progress = parse_progress_line(line)) FUZZ_CHECK(*progress <= 100);
    kept.append_line(line);
    FUZZ_CHECK(kept.text().size() <= 8001 + line.size());
    FUZZ_CHECK(text::is_valid_utf8(kept.text()));
  }
  const std::string tail = last_chars(utf8_lossy(input), 500);
  FUZZ_CHECK(text::is_valid_utf8(tail));
  FUZZ_CHECK(tail.size() <= 500 * 4);
  (void)parse_timestamp_seconds(Json(utf8_lossy(input)));
  return 0;
}
