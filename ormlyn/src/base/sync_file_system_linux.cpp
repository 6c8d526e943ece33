#include <unistd.h>

#include "base/sync_file_system.hpp"
#include "kolvex/file.hpp"

namespace ormlyn {

Result<void> sync_file_system(const std::filesystem::path& directory) {
  auto handle = kolvex::File::open_read(directory.empty() ? "." : directory);
  if (!handle) return fail(Error::from(handle.error()));
  if (::syncfs(handle->fd()) != 0) return fail(Error::from(kolvex::last_io_error()));
  return {};
}

}  // namespace ormlyn
