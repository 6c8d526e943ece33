#include "process/restart.hpp"

#include <signal.h>
#include <spawn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "process/own_arguments.hpp"

extern char** environ;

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
  auto arguments = relaunch_arguments(own_arguments());
  std::string program = executable.string();
  std::vector<char*> argv{program.data()};
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // The new launcher starts with no signal blocked, whatever this thread blocks (a
  // front end may keep SIGINT for a thread of its own).
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t child = 0;
  const int spawned =
      ::posix_spawn(&child, program.c_str(), nullptr, &attributes, argv.data(), environ);
  ::posix_spawnattr_destroy(&attributes);
  if (spawned == 0) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
}

}  // namespace ormlyn
