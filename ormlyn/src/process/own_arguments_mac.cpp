/*
 * Copies the process's argv through the C runtime's stored argc and argv, skipping argv[0].
 */
#include <crt_externs.h>

#include "process/own_arguments.hpp"

namespace ormlyn {

std::vector<std::string> own_arguments() {
  const int count = *_NSGetArgc();
  char** values = *_NSGetArgv();
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.emplace_back(values[i]);
  return arguments;
}

}  // namespace ormlyn
