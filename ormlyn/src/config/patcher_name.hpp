#pragma once
// The launcher's files are named after its own executable: a copy renamed to
// "kavrenor" reads "kavrenor.cfg" and keeps "kavrenor.dat" and "kavrenor.lock".

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace ormlyn {

// The file stem (file name without its last extension) of `executable`; fails with
// "Current executable path is invalid" when the path has no final file name
// (it is empty, a root, or ends in "..").
[[nodiscard]] Result<std::string> patcher_name_from_path(const std::filesystem::path& executable);

// patcher_name_from_path of the running executable.
[[nodiscard]] Result<std::string> get_patcher_name();

// The patcher's name with its extension set to `extension` ("cfg", "dat", "lock"):
// a relative path, resolved against the working directory. A name that still holds
// a dot loses its last dot part too ("kavrenor.beta" gives "kavrenor.cfg").
std::filesystem::path patcher_file_name(std::string_view patcher_name, std::string_view extension);

}  // namespace ormlyn
