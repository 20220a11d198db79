#pragma once
// Private to src/model_downloads.
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "base/text.h"
#include "core/command.h"
#include "shell/app.h"

namespace marglets::model_downloads {

// The body of models_download.
core::CommandResult models_download(const shell::AppHandle& app, const shell::InvokeRequest& req);

// "bytes <first>-<last>/<complete or *>", an inclusive range inside the whole.
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> complete;  // absent for "*"
};
// nullopt for any other text, and for a range that does not lie inside the complete length.
std::optional<ContentRange> parse_content_range(std::string_view value);

// Whether a 206 answer with this Content-Range (none: absent) appends to a partial file of `existing` bytes
// and runs to the end of the model.
bool range_continues(std::optional<std::string_view> content_range, std::uint64_t existing);

// The model's whole size from the answer's Content-Length (negative: not sent) and the bytes already on disk;
// 0 when unknown.
std::uint64_t download_total(std::int64_t content_length, std::uint64_t offset);

// Whether the text is well-formed UTF-8.
using text::is_valid_utf8;

}  // namespace marglets::model_downloads
