#include <fcntl.h>

#include "kolvex/file.hpp"

namespace kolvex {

void File::start_write_back() noexcept {
  // Offset 0 and length 0: every dirty page of the file. Failures surface at fsync.
  (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

}  // namespace kolvex
