#include <spdlog/spdlog.h>

#include <system_error>

#include "first_run/launcher_link.hpp"

namespace ormlyn::first_run {

namespace fs = std::filesystem;

void link_launcher_into_client(const fs::path& client, const fs::path& executable) {
  const auto link = client / executable.filename();
  std::error_code error;
  const auto status = fs::symlink_status(link, error);
  if (fs::is_symlink(status)) {
    std::error_code unreadable;
    if (fs::read_symlink(link, unreadable) == executable) return;
    // A link left by a launcher installed elsewhere before: it leads to this one now.
    fs::remove(link, error);
  } else if (status.type() == fs::file_type::not_found) {
    error.clear();
  } else {
    return;  // a real file of that name, or one that cannot be looked at
  }
  if (!error) fs::create_symlink(executable, link, error);
  if (error) spdlog::info("Cannot link {} to the launcher: {}", link.string(), error.message());
}

}  // namespace ormlyn::first_run
