/*
 * Deletes the executable that a self-update moved aside. After an update it tries up to 150 times,
 * 100 ms apart, which is about 15 s. Otherwise it tries once.
 */
#include "startup/old_executable.hpp"

#include <system_error>
#include <thread>

namespace ormlyn::startup {

void remove_old_executable(const std::filesystem::path& old, bool after_update) {
  const int attempts = after_update ? 150 : 1;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    std::error_code error;
    // Gone, or a status that cannot be read, ends the loop, since exists reports false in both
    // cases.
    if (!std::filesystem::exists(old, error)) return;
    if (std::filesystem::remove(old, error) && !error) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace ormlyn::startup
