#pragma once
// File-system helpers whose failures read as the system reports them: "<description> (os error <code>)".
#include <filesystem>
#include <string>

#include "base/result.h"

namespace marglets::platform {

// The system's text for an error number, with the number appended.
std::string os_error_text(int code);

// Creates `dir` and any missing parents (mode 0777 less the umask). An existing folder is fine; anything
// else of that name fails as mkdir would ("File exists (os error 17)").
Result<void> create_dir_all(const std::filesystem::path& dir);

}  // namespace marglets::platform
