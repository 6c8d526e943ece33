/*
 * Gets the running executable's path from dyld and canonicalises it, resolving symbolic links.
 */
#include <mach-o/dyld.h>

#include <cstdint>
#include <system_error>
#include <vector>

#include "process/executable_path.hpp"

namespace ormlyn {

Result<std::filesystem::path> current_executable_path() {
  std::uint32_t size = 0;
  // A null buffer only reports the needed size, null terminator included.
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size);
  // A non-zero result means the buffer was still too small.
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
    return fail(std::make_error_code(std::errc::filename_too_long).message());
  }
  std::error_code error;
  auto path = std::filesystem::canonical(buffer.data(), error);
  if (error) return fail(error.message());
  return path;
}

}  // namespace ormlyn
