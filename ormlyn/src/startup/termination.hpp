#pragma once
// Ending the launcher on SIGTERM or SIGINT (Ctrl-C) as the page's "exit" ends it: the
// loop ends, the patching thread cancels its job (removing its temporary files and a
// rebuild's work file) and the process exits, instead of dying in the middle of a
// download.

#include "platform/platform.hpp"

namespace ormlyn::startup {

// From now on SIGTERM and SIGINT post TerminationRequested through `proxy`. The signal
// handler only writes to a pipe; a detached thread reads it and posts, so nothing else
// runs inside the handler. Without a pipe or a thread, both keep their default action.
void end_on_termination(platform::EventProxy proxy);

}  // namespace ormlyn::startup
