#include "patcher/apply_patches.hpp"

#include <fmt/format.h>

#include <system_error>

#include "install/apply_patch.hpp"
#include "kolvex/utf8.hpp"
#include "patcher/cache.hpp"
#include "patcher/download_folder.hpp"
#include "patcher/update_lock.hpp"

namespace ormlyn::patcher {

std::expected<std::optional<std::filesystem::path>, StepError> apply_patches(
    const PatchingJob& job, const std::vector<PendingPatch>& patches,
    const std::filesystem::path& cache_path) {
  std::error_code error;
  const auto working_directory = std::filesystem::current_path(error);
  if (error) {
    return std::unexpected(StepError::failed(
        fmt::format("Failed to resolve current working directory: {}.", error.message())));
  }
  const std::uint64_t total = patches.size();
  job.report(patching_status::InstallationInProgress{0, total});
  for (std::uint64_t i = 0; i < total; ++i) {
    switch (process_incoming_commands(job.receiver)) {
      case IncomingCommands::CancelRequested: return std::unexpected(StepError::canceled());
      case IncomingCommands::ChannelClosed:
        return std::unexpected(StepError::failed(channel_closed_message));
      case IncomingCommands::GoOn: break;
    }
    const auto& patch = patches[i];
    auto applied = apply_patch(patch.local_file, job.configuration, working_directory);
    if (!applied) {
      // Fetched again next time: a file that cannot be installed may be a bad copy,
      // and one kept would be found whole and fail the same way on every update.
      remove_downloaded_file(patch.local_file);
      return std::unexpected(StepError::failed(fmt::format(
          "Failed to apply patch '{}': {}.", patch.info.file_name, applied.error().message())));
    }
    // A patch the cache fails to record is installed again next time, from the file
    // still in the download folder.
    if (write_patcher_cache(cache_path, PatcherCache{patch.info.index})) {
      remove_downloaded_file(patch.local_file);
    }
    job.report(patching_status::InstallationInProgress{i + 1, total});
    if (*applied) return std::move(*applied);
  }
  return std::nullopt;
}

namespace {

// The name shown to the user: the picked file's name, or nothing when it is not text.
std::string reported_name(const std::filesystem::path& patch_path) {
  auto name = patch_path.filename().string();
  return kolvex::is_utf8(name) ? name : std::string();
}

void run_manual_patch(const std::filesystem::path& patch_path, const PatchingJob& job) {
  std::error_code error;
  const auto working_directory = std::filesystem::current_path(error);
  if (error) {
    job.report(patching_status::Error{
        Error(error.message()).context("Failed to resolve current working directory").joined()});
    return;
  }
  // A replaced launcher executable takes effect at the next start; the user chose
  // this patch and is not interrupted by a restart.
  auto applied = apply_patch(patch_path, job.configuration, working_directory);
  if (!applied) {
    job.report(patching_status::Error{applied.error().joined()});
    return;
  }
  job.report(patching_status::ManualPatchApplied{reported_name(patch_path)});
}

}  // namespace

void apply_single_patch(const std::filesystem::path& patch_path, const PatchingJob& job) {
  auto lock = take_update_lock(job);
  if (!lock) {
    job.report(
        patching_status::Error{lock.error().context("Failed to take the update lock").joined()});
    return;
  }
  job.status.update_in_progress(true);
  run_manual_patch(patch_path, job);
  lock->unlock();
  job.status.update_in_progress(false);
}

}  // namespace ormlyn::patcher
