#include "base/sync_file_system.hpp"

namespace ormlyn {

Result<FileSystemSync> FileSystemSync::open(const std::filesystem::path& directory) {
  auto handle = kolvex::File::open_read(directory.empty() ? "." : directory);
  if (!handle) return fail(Error::from(handle.error()));
  return FileSystemSync(std::move(*handle));
}

Result<void> sync_file_system(const std::filesystem::path& directory) {
  auto opened = FileSystemSync::open(directory);
  if (!opened) return fail(std::move(opened.error()));
  return opened->sync();
}

}  // namespace ormlyn
