#include "patcher/update_job.hpp"

#include <fmt/format.h>

#include <vector>

#include "base/temp_directory.hpp"
#include "install/integrity_check.hpp"
#include "patcher/apply_patches.hpp"
#include "patcher/cache.hpp"
#include "patcher/download.hpp"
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

}  // namespace

asio::awaitable<Result<std::optional<std::filesystem::path>>> interruptible_update_routine(
    const PatchingJob& job) {
  // With signing keys: what each mirror's signed list is checked against.
  auto signing = signed_list_policy(job);
  if (!signing) co_return fail(std::move(signing.error()));
  const SignedListPolicy* policy = *signing ? &**signing : nullptr;

  // Named before awaiting: g++ 12 destroys a temporary inside co_await twice.
  auto selection = select_patch_server(job.configuration.web.patch_servers,
                                       job.configuration.web.preferred_patch_server, job.receiver,
                                       job.http_limits, policy);
  auto source = co_await std::move(selection);
  if (!source) co_return fail(source.error());

  auto cache_path = job.patcher_file("dat");
  if (!cache_path) co_return fail(cache_path.error().context("Failed to resolve patcher name"));
  auto pending = pending_patches(*cache_path, std::move(source->patch_list));
  if (!pending) co_return fail(std::move(pending.error()));
  auto patches = std::move(*pending);

  auto directory = TempDirectory::create();
  if (!directory) {
    co_return fail(directory.error().context("Failed to create temporary directory"));
  }

  job.report(patching_status::DownloadInProgress{0, patches.size(), 0});
  DownloadSettings settings{.http_limits = job.http_limits};
  if (job.configuration.patching.check_integrity) settings.integrity_check = check_thor_integrity;
  if (source->signed_list) {
    settings.expected_contents = expected_contents(*source->signed_list, patches);
  }
  DownloadStep step{std::move(patches), source->patch_url, directory->path(),
                    job.workers,        job.status,        std::move(settings)};
  auto download = download_patches_concurrent(std::move(step), job.receiver);
  auto downloaded = co_await std::move(download);
  if (!downloaded) co_return fail(step_error(downloaded.error(), "download"));

  auto applied = apply_patches(job, *downloaded, *cache_path);
  if (!applied) co_return fail(step_error(applied.error(), "apply"));
  if (source->signed_list) {
    // Once installed, the list's sequence is the oldest this client takes.
    if (auto kept = keep_accepted_sequence(*policy, *source->signed_list); !kept) {
      co_return fail(std::move(kept.error()));
    }
  }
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
