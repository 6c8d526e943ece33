#pragma once
// The patching engine as a front end sees it (the launcher's window, `ormlyn-tool
// update`): the commands and the queue that carries them, the status reports and the
// sink that receives them, and the thread that runs the jobs. Nothing of the engine's
// machinery (its runtime, HTTP client, installation) is reachable from here.

#include "patcher/command_queue.hpp"    // IWYU pragma: export
#include "patcher/patching_status.hpp"  // IWYU pragma: export
#include "patcher/patching_thread.hpp"  // IWYU pragma: export
