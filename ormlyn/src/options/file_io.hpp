#pragma once
// Reading and replacing the game's small settings files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace ormlyn::options {

// Far beyond any settings file the game writes, and small enough to rewrite in memory.
inline constexpr std::uint64_t max_settings_file_size = std::uint64_t{16} << 20;

// The file's bytes, or nothing when it does not exist (also when a folder on its
// path is missing or is a file). Other failures carry the system's message, or say
// that the file is not a regular file or is larger than max_settings_file_size: a
// FIFO, a device or a huge file in its place is refused unread.
Result<std::optional<std::string>> read_if_exists(const std::filesystem::path& path);

// Puts `content` in place of the file at `path` so that a reader, a crash or a
// power cut sees either the old file or the new one whole: the content goes into a
// temporary file beside it, is synced and renamed over it, and the folder is synced.
// The file keeps its permission bits; a new one gets 0666 less the user's mask. A
// file this process may not write is refused, as a plain rewrite would refuse it.
// Errors carry the system's message.
Result<void> replace_file(const std::filesystem::path& path, std::string_view content);

}  // namespace ormlyn::options
