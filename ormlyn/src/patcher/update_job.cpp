#include "patcher/update_job.hpp"

#include <fmt/format.h>

#include <system_error>
#include <vector>

#include "install/integrity_check.hpp"
#include "patcher/apply_patches.hpp"
#include "patcher/cache.hpp"
#include "patcher/commit_record.hpp"
#include "patcher/download.hpp"
#include "patcher/download_folder.hpp"
#include "patcher/server_selection.hpp"
#include "patcher/signed_list_check.hpp"
#include "patcher/update_lock.hpp"
#include "process/restart.hpp"

namespace ormlyn::patcher {
namespace {

Error step_error(const StepError& error, std::string_view step) {
  if (error.kind == StepError::Kind::Canceled) return Error(canceled_message);
  return Error(fmt::format("Failed to {} patches: {}", step, error.message));
}

// The download folder, made when missing. Anything but a folder in its place
// (a link to another one included) is refused: the update removes files there.
Result<std::filesystem::path> open_download_folder(const PatchingJob& job) {
  auto folder = job.patcher_file("downloads");
  if (!folder) return fail(folder.error().context("Failed to resolve patcher name"));
  const auto context = "Failed to prepare the download folder";
  std::error_code error;
  const auto status = std::filesystem::symlink_status(*folder, error);
  if (std::filesystem::exists(status) && !std::filesystem::is_directory(status)) {
    return fail(Error::on_file("Cannot use", *folder, "not a folder").context(context));
  }
  std::filesystem::create_directory(*folder, error);
  if (error) {
    return fail(Error::on_file("Cannot create", *folder, error.message()).context(context));
  }
  // Named in full in messages: the player sees where the space is missing.
  return std::filesystem::absolute(*folder, error);
}

}  // namespace

asio::awaitable<Result<std::optional<std::filesystem::path>>> interruptible_update_routine(
    const PatchingJob& job) {
  // With signing keys: what each mirror's signed list is checked against.
  auto signing = signed_list_policy(job);
  if (!signing) co_return fail(std::move(signing.error()));
  const SignedListPolicy* policy = *signing ? &**signing : nullptr;

  auto cache_path = job.patcher_file("dat");
  if (!cache_path) co_return fail(cache_path.error().context("Failed to resolve patcher name"));
  // An update killed while it committed an archive leaves the cache to be put right.
  if (auto settled = settle_commit_record(*cache_path); !settled) {
    co_return fail(std::move(settled.error()));
  }
  auto cache = read_update_cache(*cache_path);
  if (!cache) co_return fail(std::move(cache.error()));
  std::optional<std::uint64_t> last_applied;
  if (*cache) last_applied = (*cache)->last_patch_index;

  // Named before awaiting: g++ 12 destroys a temporary inside co_await twice.
  auto selection = select_patch_server(job.configuration.web.patch_servers,
                                       job.configuration.web.preferred_patch_server, job.receiver,
                                       job.timings, last_applied, policy);
  auto source = co_await std::move(selection);
  if (!source) co_return fail(source.error());

  auto patches = std::move(source->patch_list);
  if (*cache) patches = drop_applied_patches(std::move(patches), **cache);

  auto folder = open_download_folder(job);
  if (!folder) co_return fail(std::move(folder.error()));
  remove_leftovers(*folder, patches);

  job.report(patching_status::DownloadInProgress{0, patches.size(), 0});
  DownloadSettings settings{.retry = job.timings.retry,
                            .max_download_rate = job.configuration.patching.max_download_rate,
                            .http_limits = job.timings.http_limits};
  if (job.configuration.patching.check_integrity) settings.integrity_check = check_thor_integrity;
  if (source->signed_list) {
    settings.expected_contents = expected_contents(*source->signed_list, patches);
  }
  DownloadStep step{std::move(patches), std::move(source->mirrors), *folder, job.workers,
                    job.status,         std::move(settings)};
  auto download = download_patches_concurrent(std::move(step), job.receiver);
  auto downloaded = co_await std::move(download);
  if (!downloaded) co_return fail(step_error(downloaded.error(), "download"));

  if (source->signed_list) {
    // From its first installed patch on, the list's sequence is the oldest this
    // client takes: stored before that patch, so that no failure or kill part way
    // lets an older list take the installed patches back.
    if (auto kept = keep_accepted_sequence(*policy, *source->signed_list); !kept) {
      co_return fail(std::move(kept.error()));
    }
  }
  auto applied = apply_patches(job, *downloaded, *cache_path);
  if (!applied) co_return fail(step_error(applied.error(), "apply"));
  // Gone once every patch in it is installed.
  std::error_code ignored;
  std::filesystem::remove(*folder, ignored);
  co_return std::move(*applied);
}

asio::awaitable<void> run_update_job(const PatchingJob& job) {
  auto taken = take_update_lock(job);
  if (!taken) {
    job.report(
        patching_status::Error{taken.error().context("Failed to take the update lock").joined()});
    co_return;
  }
  std::optional<UpdateLock> lock(std::move(*taken));
  job.status.update_in_progress(true);
  auto routine = interruptible_update_routine(job);
  auto outcome = co_await std::move(routine);
  if (!outcome) {
    job.report(patching_status::Error{outcome.error().joined()});
  } else if (!*outcome) {
    job.report(patching_status::Ready{});
  }
  lock->unlock();
  job.status.update_in_progress(false);
  lock.reset();
  if (outcome && *outcome) {
    relaunch(**outcome);
    job.report(
        patching_status::Error{"The launcher was updated. Please close it and open it again."});
  }
}

}  // namespace ormlyn::patcher
