#pragma once
// The process-wide logger: the launcher's own records at Info and above on standard
// error; everything else, the toolkit's and the web engine's messages included, is
// discarded.

#include "base/error.hpp"

namespace ormlyn::startup {

// Fails with "Failed to initalize the logger" when one is already installed.
Result<void> install_logger();

}  // namespace ormlyn::startup
