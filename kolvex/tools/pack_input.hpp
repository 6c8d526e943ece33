#pragma once
// What the `pack` commands put into an archive: the regular files under a directory.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "kolvex/error.hpp"

namespace kolvex::tool {

// Regular files under `dir` as archive names (relative, backslash-separated) with
// their paths, in name order so that equal inputs give equal archives. `skip` (the
// archive being written, which may lie inside `dir`) is left out.
[[nodiscard]] Result<std::vector<std::pair<std::string, std::filesystem::path>>> files_to_pack(
    const std::filesystem::path& dir, const std::filesystem::path& skip);

}  // namespace kolvex::tool
