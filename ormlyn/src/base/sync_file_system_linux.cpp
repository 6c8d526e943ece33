#include <unistd.h>

#include "base/sync_file_system.hpp"

namespace ormlyn {

// syncfs reports the write-back errors of the file system since this descriptor was
// opened.
Result<void> FileSystemSync::sync() const {
  if (::syncfs(handle_.fd()) != 0) {
    return fail(Error::on_file("Cannot flush the file system of", directory_,
                               kolvex::last_io_error().display()));
  }
  return {};
}

}  // namespace ormlyn
