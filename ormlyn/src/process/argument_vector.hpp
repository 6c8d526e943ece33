#pragma once
// The argument vector the system's process calls take.

#include <string>
#include <vector>

namespace ormlyn::process {

// `program` followed by `arguments` and a null pointer. The pointers point into the
// strings, which must outlive the vector.
inline std::vector<char*> argument_vector(const std::string& program,
                                          const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace ormlyn::process
