#include "process/restart.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "process/own_arguments.hpp"
#include "process/spawn_program.hpp"

namespace ormlyn {
namespace {

constexpr const char* after_update = "--after-update";

}  // namespace

std::vector<std::string> relaunch_arguments(std::vector<std::string> old_arguments) {
  std::erase(old_arguments, after_update);
  old_arguments.emplace_back(after_update);
  return old_arguments;
}

void relaunch(const std::filesystem::path& executable) {
  if (process::spawn_program(executable.string(), relaunch_arguments(own_arguments()))) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
}

}  // namespace ormlyn
