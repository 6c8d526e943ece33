#pragma once
// The integrity test of a downloaded THOR patch: every entry its "data.integrity"
// list names must read back with the listed CRC-32. Used as the download step's
// DownloadSettings::integrity_check when patching.check_integrity is set.

#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace ormlyn::patcher {

// Fails with "Failed to check archive's integrity: '<name>'" over "Failed to open
// archive" or "Archive's integrity file is invalid: ...", or with "Archive '<name>'
// is corrupt". An archive without an integrity list passes. Blocking: run it on a
// worker thread.
[[nodiscard]] Result<void> check_thor_integrity(const std::filesystem::path& file,
                                                const std::string& file_name);

}  // namespace ormlyn::patcher
