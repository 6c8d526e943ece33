#pragma once
// Bringing a whole file system to storage at once (sync_file_system_linux.cpp,
// sync_file_system_mac.cpp): after writing thousands of files, one flush costs one
// journal commit where a sync per file would cost one each.

#include <filesystem>

#include "base/error.hpp"

namespace ormlyn {

// Flushes the file system that holds `directory` (the working directory when empty).
[[nodiscard]] Result<void> sync_file_system(const std::filesystem::path& directory);

}  // namespace ormlyn
