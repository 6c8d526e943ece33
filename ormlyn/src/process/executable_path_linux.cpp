/*
 * Resolves the /proc/self/exe link into the running executable's canonical path, or the error's
 * message.
 */
#include <system_error>

#include "process/executable_path.hpp"

namespace ormlyn {

Result<std::filesystem::path> current_executable_path() {
  std::error_code error;
  auto path = std::filesystem::canonical("/proc/self/exe", error);
  if (error) return fail(error.message());
  return path;
}

}  // namespace ormlyn
