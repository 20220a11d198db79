// Reading what whisper-cli writes: its argument list, progress lines, standard error and JSON output.
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <exception>

#include "base/text.h"
#include "transcription/worker.h"

namespace marglets::transcription {
namespace {

using text::trim;

// A value that is not an object, a missing key and a value that is not a number all give 0, so a
// damaged offset does not stop the parse.
double number_or_zero(const Json& object, const char* key) {
  if (!object.is_object()) return 0;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return 0;
  return it->get<double>();
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  return text::utf8_lossy(bytes);
}

// Walks back from the end and counts a character at each byte that is not a UTF-8 continuation
// byte, so the cut falls on the start of a character. For characters of 1, 2 and 3 bytes and a
// count of 2, it stops at offset 1 and returns the last 5 bytes. A text shorter than the count is
// returned whole.
std::string last_chars(std::string_view text, std::size_t count) {
  std::size_t begin = text.size();
  std::size_t seen = 0;
  while (begin > 0 && seen < count) {
    --begin;
    if ((static_cast<unsigned char>(text[begin]) & 0xC0) != 0x80) ++seen;
  }
  return std::string(text.substr(begin));
}

std::vector<std::string> whisper_args(const std::string& model_path, const std::string& wav_path,
                                      const std::optional<std::string>& language,
                                      std::optional<std::uint32_t> threads) {
  // No thread count means 4, and 0 is raised to 1 further down.
  const std::uint32_t count = threads.value_or(4);
  // Two later steps depend on these flags: -oj asks for the JSON that parse_whisper_json reads,
  // and -pp for the lines that parse_progress_line reads.
  std::vector<std::string> args = {"-m",  model_path, "-f", wav_path,
                                   "-oj", "-pp",      "-t", std::to_string(count == 0 ? 1 : count)};
  if (language && !language->empty()) {
    args.emplace_back("-l");
    args.push_back(*language);
  }
  return args;
}

// Makes the list readable in a log, as in ["-m", "a b"], where the quotes show which spaces belong
// to an argument. It is not quoting for a shell.
std::string format_arg_list(const std::vector<std::string>& args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (const char c : args[i]) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          // Control characters would break the log line.
          if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            out += fmt::format("\\u{{{:x}}}", c);
          else
            out += c;
      }
    }
    out += '"';
  }
  out += ']';
  return out;
}

// Takes the number after the marker and gives nothing for any other line. From "progress =  42%"
// the spaces and the percent sign are removed, leaving 42. One leading plus is allowed; "4.5",
// "-1" and "101" give nothing.
std::optional<std::uint32_t> parse_progress_line(std::string_view line) {
  constexpr std::string_view kMarker = "progress =";
  const auto at = line.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = trim(line.substr(at + kMarker.size()));
  while (!rest.empty() && rest.back() == '%') rest.remove_suffix(1);
  rest = trim(rest);
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so a long run of digits stops here before the 64-bit value can
    // overflow.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  if (value > 100) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

void KeptErrorText::append_line(std::string_view line) {
  text_.append(line);
  text_ += '\n';
  // Sizes are in bytes. Cutting down to about 4000 only after passing 8000 avoids moving the text
  // on every line: at 8001 bytes the cut starts at 4001. It then moves forward past continuation
  // bytes, so slightly less than 4000 may remain.
  if (text_.size() > 8000) {
    std::size_t cut = text_.size() - 4000;
    while (cut < text_.size() && (static_cast<unsigned char>(text_[cut]) & 0xC0) == 0x80) ++cut;
    text_.erase(0, cut);
  }
}

// Reads one to three fields parted by colons and gives 0 for anything malformed. "00:01:02,500"
// goes through 0, then 0 * 60 + 1 = 1, then 1 * 60 + 2.5 = 62.5 seconds.
double parse_timestamp_seconds(const Json& value) {
  if (!value.is_string()) return 0;
  std::string text = value.get<std::string>();
  for (char& c : text) {
    if (c == ',') c = '.';
  }
  std::string_view rest = text;
  double seconds = 0;
  int fields = 0;
  for (;;) {
    const auto colon = rest.find(':');
    const std::string_view field = rest.substr(0, colon);
    double part = 0;
    // Unlike strtod, from_chars ignores the locale, so the point is the decimal sign everywhere,
    // which is why commas were replaced above. The fixed format leaves the exponent of "1e3"
    // unread, and the test of the end pointer then refuses it.
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), part, std::chars_format::fixed);
    if (field.empty() || ec != std::errc() || end != field.data() + field.size() || !std::isfinite(part) || part < 0) {
      return 0;
    }
    seconds = seconds * 60 + part;
    if (++fields > 3) return 0;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return seconds;
}

Result<Transcript> parse_whisper_json(std::string_view text) {
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const std::exception& e) {
    return fail(fmt::format("Invalid whisper JSON: {}", e.what()));
  }
  const auto list = doc.is_object() ? doc.find("transcription") : doc.end();
  if (!doc.is_object() || list == doc.end() || !list->is_array()) {
    return fail("Invalid whisper.cpp JSON output format");
  }
  Transcript transcript;
  // Every element yields a segment, even one that is not an object, so segment numbers match
  // positions in the list. What cannot be read stays at its default.
  for (const Json& element : *list) {
    Segment segment;
    if (element.is_object()) {
      if (const auto t = element.find("text"); t != element.end() && t->is_string())
        segment.text = t->get<std::string>();
      // Offsets are milliseconds, so 1500 becomes 1.5. When the key exists the timestamps are not
      // consulted, even if the offsets turn out unusable and give 0.
      if (const auto offsets = element.find("offsets"); offsets != element.end()) {
        segment.start = number_or_zero(*offsets, "from") / 1000.0;
        segment.end = number_or_zero(*offsets, "to") / 1000.0;
      } else if (const auto stamps = element.find("timestamps"); stamps != element.end()) {
        const auto field = [&](const char* key) {
          return stamps->is_object() && stamps->contains(key) ? parse_timestamp_seconds((*stamps)[key]) : 0.0;
        };
        segment.start = field("from");
        segment.end = field("to");
      }
    }
    // Joined without a separator, so the spacing comes from the segments themselves. The full text
    // is trimmed at the end, while each segment keeps its own spaces.
    transcript.text += segment.text;
    transcript.segments.push_back(std::move(segment));
  }
  transcript.text = std::string(trim(transcript.text));
  return transcript;
}

Json worker_status_event(const std::string& entry_id, std::string_view message, std::optional<std::uint32_t> progress) {
  Json event = {{"type", "status"}, {"entryId", entry_id}, {"message", message}};
  // The key is left out when there is no progress, which differs from a progress of 0.
  if (progress) event["progress"] = *progress;
  return event;
}

}  // namespace marglets::transcription
