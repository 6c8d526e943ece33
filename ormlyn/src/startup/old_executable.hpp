#pragma once
// The executable a self-update moved aside ("<executable>.old").

#include <chrono>
#include <filesystem>

namespace ormlyn::startup {

// Deletes `old` if it exists. A failed deletion is followed by a 100 ms pause and,
// after a self-update, retried up to 150 attempts in all, since the previous build
// may still be running from it; then start-up goes on either way.
void remove_old_executable(const std::filesystem::path& old, bool after_update);

}  // namespace ormlyn::startup
