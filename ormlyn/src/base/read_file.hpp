#pragma once
// Reading a whole file of outside input into memory.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/error.hpp"

namespace ormlyn {

// Far beyond any configuration, and small enough to hold in memory twice over.
inline constexpr std::uint64_t max_whole_file_size = std::uint64_t{64} << 20;

// The file's content; on failure "Cannot read {path}" caused by the system's error, or
// by the file's size when it exceeds max_whole_file_size.
[[nodiscard]] Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path);

}  // namespace ormlyn
