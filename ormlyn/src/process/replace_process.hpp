#pragma once
// Starting the running program afresh in place of this process.

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace ormlyn::process {

// Replaces this process's image with `executable` (argv[0] its path, then
// `arguments`), keeping the process id, the environment, the working directory and
// the standard streams; the standard streams are flushed first. Returns only when
// the replacement failed, with the system's error.
Result<void> replace_process(const std::filesystem::path& executable,
                             const std::vector<std::string>& arguments);

}  // namespace ormlyn::process
