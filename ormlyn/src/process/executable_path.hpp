#pragma once
// Where the running executable lives (executable_path_linux.cpp, executable_path_mac.cpp).

#include <filesystem>

#include "base/error.hpp"

namespace ormlyn {

// The canonical absolute path of the running executable, or the system's error.
[[nodiscard]] Result<std::filesystem::path> current_executable_path();

}  // namespace ormlyn
