#include <unistd.h>

#include "base/sync_file_system.hpp"

namespace ormlyn {

// macOS has no per-file-system flush; sync() schedules every file system's writes.
Result<void> FileSystemSync::sync() const {
  ::sync();
  return {};
}

}  // namespace ormlyn
