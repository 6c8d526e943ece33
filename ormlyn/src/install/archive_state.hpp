#pragma once
// What tells one committed state of an archive from the next: an update in place
// rewrites the header (its table always goes to new space), and every other update
// renames a new file over the archive.

#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace ormlyn::patcher {

// "absent" for a missing archive, otherwise its device and inode numbers and the hex of
// its first 46 bytes (its header). An update killed before its commit leaves the value
// as it was; one that committed changes it. Fails when the archive cannot be read.
[[nodiscard]] Result<std::string> archive_state(const std::filesystem::path& archive);

}  // namespace ormlyn::patcher
