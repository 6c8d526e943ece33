#pragma once
// Keeping writes inside the client directory when symbolic links in it lead elsewhere.

#include <filesystem>
#include <optional>

namespace ormlyn {

// `path` with every symbolic link and "." or ".." in the part that exists resolved,
// when that lands inside `root` (itself resolved); nothing when it lands outside or
// cannot be resolved.
std::optional<std::filesystem::path> resolve_inside(const std::filesystem::path& root,
                                                    const std::filesystem::path& path);

}  // namespace ormlyn
