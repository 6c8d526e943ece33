#pragma once
// Installing the patches of a job: the application loop of an update and the
// manual-patch job. Both run synchronously on the patching thread; commands are
// noticed only between patches.

#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

#include "patcher/cancellation.hpp"
#include "patcher/download.hpp"
#include "patcher/patching_job.hpp"

namespace ormlyn::patcher {

// Installs `patches` (sorted by index) in order, reporting InstallationInProgress
// before the first and after each one is installed and recorded (the patches of a
// batch together, once it is). Consecutive patches into one archive are
// installed as one update of it, up to a bound of patches and bytes, with the content
// installing them one by one gives; the cache at `cache_path` then names the last of
// them and their downloaded files are removed. A patch of loose files is installed and
// recorded alone. A commit record beside the cache (commit_record.hpp) covers each
// archive update, so a kill leaves the archive and the cache both before or both after
// it. A cancel command seen before a patch stops with Canceled; a failed patch stops
// with Failed, the patches before it staying installed and recorded (a failed batch is
// installed again one patch at a time up to the one that fails). Stops early with the
// path of a new launcher executable when a patch replaced the running one.
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, StepError> apply_patches(
    const PatchingJob& job, const std::vector<PendingPatch>& patches,
    const std::filesystem::path& cache_path);

// The whole manual-patch job on the file the user picked: takes and releases the
// update lock, sends both in-progress reports and reports ManualPatchApplied or
// Error. Neither reads nor writes the cache, and never restarts the launcher.
void apply_single_patch(const std::filesystem::path& patch_path, const PatchingJob& job);

}  // namespace ormlyn::patcher
