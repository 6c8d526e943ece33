#include "commands.hpp"

namespace kolvex::tool {

void add_plist_command(CLI::App&, int&) {}

}  // namespace kolvex::tool
