/*
 * Finds the macOS data folder: the launcher-named folder under ~/Library/Application Support, or
 * nothing without HOME.
 */
#include <cstdlib>

#include "first_run/data_directory.hpp"

namespace ormlyn::first_run {

std::optional<std::filesystem::path> data_directory(std::string_view launcher_name) {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return std::filesystem::path(home) / "Library" / "Application Support" / launcher_name;
}

}  // namespace ormlyn::first_run
