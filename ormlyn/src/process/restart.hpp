#pragma once
// Restarting the launcher after an update replaced its executable.

#include <filesystem>
#include <string>
#include <vector>

namespace ormlyn {

// The new process's arguments: the old ones (program path excluded) without any
// "--after-update", then one "--after-update".
std::vector<std::string> relaunch_arguments(std::vector<std::string> old_arguments);

// Starts `executable` with this process's arguments as relaunch_arguments gives them,
// inheriting working directory, environment and standard streams, then ends this
// process at once with status 0 (standard streams flushed, nothing else run). Returns
// only when the program could not be started.
void relaunch(const std::filesystem::path& executable);

}  // namespace ormlyn
