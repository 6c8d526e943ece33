/*
 * Reads this process's command line from /proc/self/cmdline, where each argument ends with a null
 * byte.
 */
#include <algorithm>
#include <fstream>
#include <iterator>

#include "process/own_arguments.hpp"

namespace ormlyn {

std::vector<std::string> own_arguments() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < all.size()) {
    // "a\0b\0" yields "a" and "b", with no empty entry after the last null; "a\0\0b" keeps the
    // empty one between.
    const auto end = std::min(all.find('\0', start), all.size());
    arguments.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  // Drops argv[0], the program path.
  if (!arguments.empty()) arguments.erase(arguments.begin());
  return arguments;
}

}  // namespace ormlyn
