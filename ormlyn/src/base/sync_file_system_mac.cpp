#include <set>

#include "base/sync_file_system.hpp"

namespace ormlyn {
namespace {

Result<void> sync_path(const std::filesystem::path& path) {
  auto handle = kolvex::File::open_read(path);
  if (!handle) return fail(Error::on_file("Cannot open", path, handle.error().display()));
  if (auto synced = handle->sync(); !synced) {
    return fail(Error::on_file("Cannot sync", path, synced.error().display()));
  }
  return {};
}

}  // namespace

// macOS has no flush of one file system that waits for it (sync() only schedules the
// writes), so each file is synced, then each directory that names one.
Result<void> FileSystemSync::sync(std::span<const std::filesystem::path> written) const {
  std::set<std::filesystem::path> directories;
  for (const auto& file : written) {
    if (auto synced = sync_path(file); !synced) return synced;
    directories.insert(file.has_parent_path() ? file.parent_path() : directory_);
  }
  for (const auto& directory : directories) {
    if (auto synced = sync_path(directory); !synced) return synced;
  }
  return {};
}

}  // namespace ormlyn
