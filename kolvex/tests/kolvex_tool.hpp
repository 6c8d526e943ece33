#pragma once
// The built `kolvex` program, run as operators run it: a child process.

#include <string>
#include <vector>

#include "test_support/run_program.hpp"

inline test_support::ProgramResult run_kolvex(std::vector<std::string> args) {
  args.insert(args.begin(), KOLVEX_TOOL_PATH);
  return test_support::run_program(args);
}
