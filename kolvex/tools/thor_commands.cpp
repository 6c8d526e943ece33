#include "commands.hpp"

namespace kolvex::tool {

void add_thor_commands(CLI::App&, int&) {}

}  // namespace kolvex::tool
