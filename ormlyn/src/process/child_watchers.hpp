#pragma once
// Waiting for started children: one detached watcher thread per child, and one
// fallback reaper for the children whose watcher thread could not be created.
// Children are waited for by their own process id only, so no other child of the
// process is ever reaped here.

#include <sys/types.h>

#include "base/error.hpp"

namespace ormlyn::process {

// Called on the waiting thread once a child has ended (or waiting for it failed).
using ChildEnded = void (*)();

// Creates the fallback reaper unless it runs already. Called before a child is started,
// so that every started child can be waited for: a thread created right after a thread
// creation failed would be the least likely to succeed. The error is the system's.
Result<void> prepare_fallback_reaper();

// Waits for `pid` on a new detached thread, or on the fallback reaper when no thread can
// be created, then calls `ended`. Requires a prepared fallback reaper.
void watch_child(pid_t pid, ChildEnded ended);

// Hands `pid` to the fallback reaper, which polls its children and calls `ended` for each
// one that has ended. Requires a prepared fallback reaper.
void reap_in_fallback(pid_t pid, ChildEnded ended);

}  // namespace ormlyn::process
