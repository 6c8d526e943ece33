#include <unistd.h>

#include "base/sync_file_system.hpp"

namespace ormlyn {

// syncfs writes every file and directory of the file system, and reports the
// write-back errors since this descriptor was opened.
Result<void> FileSystemSync::sync(std::span<const std::filesystem::path>) const {
  if (::syncfs(handle_.fd()) != 0) {
    return fail(Error::on_file("Cannot flush the file system of", directory_,
                               kolvex::last_io_error().display()));
  }
  return {};
}

}  // namespace ormlyn
