#pragma once
// Running the desktop's open command for an address (xdg-open, open).

#include <string_view>

#include "base/error.hpp"

namespace ormlyn::platform {

// Starts `command`, found in the absolute directories of PATH only, with the
// address as its one argument and no shell, and waits for it to end. Fails when it
// cannot be found or started, or ends unsuccessfully.
Result<void> run_open_command(std::string_view command, std::string_view address);

}  // namespace ormlyn::platform
