#include "process/spawn_program.hpp"

#include <signal.h>
#include <spawn.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include <system_error>
#include "process/argument_vector.hpp"

extern char** environ;

namespace ormlyn::process {
namespace {

// posix_spawn's attributes for every child: the child starts with no signal blocked,
// whatever the starting thread blocks (a front end may keep a signal for a thread of
// its own), so a game can be stopped as usual.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    ::posix_spawnattr_init(&attributes_);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attributes_, &none);
    ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }

  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// The system's error code of the start, or 0 with `pid` set.
int spawn_at(const std::string& path, char* const argv[], char* const envp[], pid_t& pid) {
  const SpawnAttributes attributes;
  return ::posix_spawn(&pid, path.c_str(), nullptr, attributes.get(), argv, envp);
}

std::string_view variable_name(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

// This process's environment without the variables `added` names, then `added`.
std::vector<char*> child_environment(const std::vector<std::string>& added) {
  std::vector<char*> entries;
  for (char** inherited = environ; *inherited; ++inherited) {
    const auto name = variable_name(*inherited);
    const bool replaced = std::any_of(added.begin(), added.end(), [&](const std::string& entry) {
      return variable_name(entry) == name;
    });
    if (!replaced) entries.push_back(*inherited);
  }
  for (const auto& entry : added) entries.push_back(const_cast<char*>(entry.c_str()));
  entries.push_back(nullptr);
  return entries;
}

// Whether a failed start in one PATH directory lets the search go on, as execvp
// decides: the program is not there or that directory cannot be used.
bool try_next_directory(int error) {
  switch (error) {
    case EACCES:
    case ENOENT:
    case ENOTDIR:
    case ESTALE:
    case ENODEV:
    case ETIMEDOUT: return true;
    default: return false;
  }
}

// Tries `name` in each absolute directory of PATH. posix_spawnp is not used: it takes
// an empty entry for the working directory, where anyone able to drop a file into the
// client folder could plant a program of the same name. Relative entries are skipped
// for the same reason. A program found but not executable anywhere gives EACCES, as
// with execvp.
int spawn_from_path(const std::string& name, char* const argv[], char* const envp[], pid_t& pid) {
  const char* path_variable = std::getenv("PATH");
  std::string_view directories = path_variable ? path_variable : "";
  bool denied = false;
  while (true) {
    const auto end = directories.find(':');
    const auto directory = directories.substr(0, end);
    if (directory.starts_with('/')) {
      const int error = spawn_at(std::string(directory) + '/' + name, argv, envp, pid);
      if (error == 0 || !try_next_directory(error)) return error;
      denied = denied || error == EACCES;
    }
    if (end == std::string_view::npos) break;
    directories.remove_prefix(end + 1);
  }
  return denied ? EACCES : ENOENT;
}

}  // namespace

Result<pid_t> spawn_program(const std::string& program, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment) {
  auto argv = argument_vector(program, arguments);
  const auto envp = child_environment(environment);
  char* const* child_envp = envp.data();
  pid_t pid = 0;
  int error = ENOENT;
  if (program.find('/') != std::string::npos) {
    error = spawn_at(program, argv.data(), child_envp, pid);
  } else if (!program.empty()) {
    error = spawn_from_path(program, argv.data(), child_envp, pid);
  }
  if (error != 0) return fail(std::generic_category().message(error));
  return pid;
}

}  // namespace ormlyn::process
