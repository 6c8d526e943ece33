#include "process/replace_process.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace ormlyn::process {

Result<void> replace_process(const std::filesystem::path& executable,
                             const std::vector<std::string>& arguments) {
  const std::string program = executable.string();
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);
  ::execv(program.c_str(), argv.data());
  return fail(std::generic_category().message(errno));
}

}  // namespace ormlyn::process
