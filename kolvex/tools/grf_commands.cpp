#include "commands.hpp"

namespace kolvex::tool {

void add_grf_commands(CLI::App&, int&) {}

}  // namespace kolvex::tool
