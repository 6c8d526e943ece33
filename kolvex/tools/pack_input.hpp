#pragma once
// What the `pack` and `diff --dir` commands put into an archive: the regular files
// under a directory, named as the client names them.

#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kolvex::tool {

// The archive name (backslash-separated) of `file`, a path below `root`. A backslash
// inside a file's own name is refused: on the client it separates directories, so
// "a\b" would name the same entry as the file b in the directory a, and one of the two
// would be lost. The error names the file.
[[nodiscard]] std::expected<std::string, std::string> archive_name(
    const std::filesystem::path& root, const std::filesystem::path& file);

// Regular files under `dir` as archive names with their paths, in name order so that
// equal inputs give equal archives. `skip` (the archive being written, which may lie
// inside `dir`) is left out. Errors name the file or directory.
[[nodiscard]] std::expected<std::vector<std::pair<std::string, std::filesystem::path>>, std::string>
files_to_pack(const std::filesystem::path& dir, const std::filesystem::path& skip);

}  // namespace kolvex::tool
