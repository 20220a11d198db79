#pragma once
// Showing a file or folder to the user in the desktop's file manager.
#include <filesystem>

#include "base/result.h"

namespace marglets::platform {

// Asks the file manager (org.freedesktop.FileManager1) to show the item selected in its folder;
// without one, opens the item's folder with the default handler. The canonical path is used.
Result<void> reveal_in_file_manager(const std::filesystem::path& item);

}  // namespace marglets::platform
