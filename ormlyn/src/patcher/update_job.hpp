#pragma once
// One update from the patch servers: the job around it (lock, in-progress reports,
// outcome, restart) and the interruptible routine inside it.

#include <asio/awaitable.hpp>
#include <filesystem>
#include <optional>

#include "base/error.hpp"
#include "patcher/patching_job.hpp"

namespace ormlyn::patcher {

// Reads the cache, selects a server, drops the patches the cache names as applied,
// downloads the rest into the client's download folder while watching for commands
// (removing first what the folder holds of other patches), and installs them, each
// file going once its patch is recorded. Success holds the path of a new launcher
// executable when a patch replaced the running one. What a cancelled, failed or
// killed update downloaded stays in the folder for the next one.
asio::awaitable<Result<std::optional<std::filesystem::path>>> interruptible_update_routine(
    const PatchingJob& job);

// The job run on StartUpdate: takes the update lock (its failure is reported and
// nothing else happens), reports in-progress, runs the routine, reports Ready or
// Error, releases the lock and reports in-progress false, then restarts the
// launcher when the update replaced it.
asio::awaitable<void> run_update_job(const PatchingJob& job);

}  // namespace ormlyn::patcher
