/*
 * Calls execv, which takes the path as given without searching PATH.
 */
#include "process/replace_process.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "process/argument_vector.hpp"

namespace ormlyn::process {

Result<void> replace_process(const std::filesystem::path& executable,
                             const std::vector<std::string>& arguments) {
  const std::string program = executable.string();
  auto argv = argument_vector(program, arguments);
  // Flushes every C output stream, since buffered output would vanish with the replaced image.
  std::fflush(nullptr);
  ::execv(program.c_str(), argv.data());
  // Reached only when execv failed, with errno holding the reason.
  return fail(std::generic_category().message(errno));
}

}  // namespace ormlyn::process
