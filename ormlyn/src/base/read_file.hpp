#pragma once
// Reading a whole file of outside input into memory.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/error.hpp"

namespace ormlyn {

// The file's content; on failure "Cannot read {path}" caused by the system's error.
[[nodiscard]] Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path);

}  // namespace ormlyn
