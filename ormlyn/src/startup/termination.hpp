#pragma once
// Ending the launcher on SIGTERM as the page's "exit" ends it: the loop ends, the
// patching thread cancels its job (removing its temporary files) and the process
// exits, instead of dying in the middle of a download.

#include "platform/platform.hpp"

namespace ormlyn::startup {

// From now on a SIGTERM posts TerminationRequested through `proxy`. The signal handler
// only writes to a pipe; a detached thread reads it and posts, so nothing else runs
// inside the handler. Without a pipe or a thread, SIGTERM keeps its default action.
void end_on_termination(platform::EventProxy proxy);

}  // namespace ormlyn::startup
