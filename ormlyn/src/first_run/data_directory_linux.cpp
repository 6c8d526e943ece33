#include <cstdlib>

#include "first_run/data_directory.hpp"

namespace ormlyn::first_run {

// The XDG base directory rules: XDG_DATA_HOME when it is an absolute path (relative
// values are to be ignored), else ~/.local/share.
std::optional<std::filesystem::path> data_directory(std::string_view launcher_name) {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home && *data_home == '/') return std::filesystem::path(data_home) / launcher_name;
  return std::filesystem::path(home) / ".local" / "share" / launcher_name;
}

}  // namespace ormlyn::first_run
