#include "base/sync_file_system.hpp"

namespace ormlyn {

Result<FileSystemSync> FileSystemSync::open(const std::filesystem::path& directory) {
  const std::filesystem::path path = directory.empty() ? "." : directory;
  auto handle = kolvex::File::open_read(path);
  if (!handle) return fail(Error::on_file("Cannot open", path, handle.error().display()));
  return FileSystemSync(std::move(*handle), path);
}

Result<void> sync_file_system(const std::filesystem::path& directory) {
  auto opened = FileSystemSync::open(directory);
  if (!opened) return fail(std::move(opened.error()));
  return opened->sync();
}

}  // namespace ormlyn
