#pragma once
// Private to src/model_downloads.
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "base/text.h"
#include "shell/app.h"

namespace marglets::model_downloads {

// The body of models_download.
Result<Json> models_download(const shell::AppHandle& app, const shell::InvokeRequest& req);

// Whether the text is well-formed UTF-8.
using text::is_valid_utf8;

}  // namespace marglets::model_downloads
