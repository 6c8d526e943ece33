#pragma once
// Running the desktop's open command for an address (xdg-open, open).

#include <string_view>

#include "base/error.hpp"

namespace ormlyn::platform {

// Starts `command`, found in the absolute directories of PATH only, with the
// address as its one argument and no shell, and returns without waiting for it: a
// browser started in the foreground must not freeze the caller (the window's
// thread). A watcher thread collects its exit, whose status is not looked at. Fails
// when it cannot be found or started.
Result<void> run_open_command(std::string_view command, std::string_view address);

}  // namespace ormlyn::platform
