#pragma once
// Starting the game's programs as child processes that the launcher counts and
// watches but never owns: it neither stops nor waits for them when it ends.

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace ormlyn::process {

// Raised after each successful start, lowered by the child's watcher once it has ended.
inline std::atomic<std::size_t> LIVE_CHILDREN{0};  // sequentially consistent accesses only

// Starts `program` with exactly `arguments` (argv[0] is the program text), inheriting the
// working directory, the environment and the standard streams; counts it and watches it
// on a detached thread. The error is the system's error for the failed start.
Result<void> start_executable(const std::string& program,
                              const std::vector<std::string>& arguments);

// Stores the callback run by watchers when a child has ended, if none is stored yet.
void on_child_exit(std::function<void()> callback);

}  // namespace ormlyn::process
