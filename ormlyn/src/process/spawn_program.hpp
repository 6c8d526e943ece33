#pragma once
// Creating a process that runs a program directly: no shell, no interpreter, and no
// search of the working directory for bare names.

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/error.hpp"

namespace ormlyn::process {

// Starts `program` with argv[0] = `program` followed by `arguments`, inheriting the
// working directory, the environment, the standard streams and the signal dispositions,
// with no signal blocked. A program text with a slash is a path, relative ones resolve
// against the working directory; a text without one is looked up in the absolute
// directories of PATH, in order. Returns the child's process id; the error is the
// system's text for the failed start. The caller must wait for the child.
// `environment` ("NAME=value" entries) is added to the child's inherited environment,
// replacing inherited variables of the same names; this process's stays unchanged.
Result<pid_t> spawn_program(const std::string& program, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment = {});

}  // namespace ormlyn::process
