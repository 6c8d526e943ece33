/*
 * Opens a read handle on the given directory, or on the working directory when the path is empty,
 * and keeps both for later syncs.
 */
#include "base/sync_file_system.hpp"

namespace ormlyn {

Result<FileSystemSync> FileSystemSync::open(const std::filesystem::path& directory) {
  const std::filesystem::path path = directory.empty() ? "." : directory;
  auto handle = kolvex::File::open_read(path);
  if (!handle) return fail(Error::on_file("Cannot open", path, handle.error().display()));
  return FileSystemSync(std::move(*handle), path);
}

}  // namespace ormlyn
