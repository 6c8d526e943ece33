#include "patcher/apply_patches.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <span>
#include <system_error>
#include <thread>

#include "install/apply_patch.hpp"
#include "install/archive_state.hpp"
#include "install/grf_archive.hpp"
#include "kolvex/utf8.hpp"
#include "patcher/cache.hpp"
#include "patcher/commit_record.hpp"
#include "patcher/download_folder.hpp"
#include "patcher/update_lock.hpp"

namespace ormlyn::patcher {

namespace {

namespace fs = std::filesystem;

// A batch closes at whichever bound it reaches first. A kill loses the work of the batch
// being installed, and a rebuild needs room for the archive and the batch's bytes.
constexpr std::size_t max_batch_patches = 4096;
constexpr std::uint64_t max_batch_bytes = std::uint64_t{256} << 20;

using Installed = std::expected<std::optional<fs::path>, StepError>;

// Removes the downloaded files of installed patches. Removing a file that holds data
// can wait for the file system's journal (with online discard, for its blocks to be
// discarded); removals issued side by side wait together, so a long batch's files are
// removed by several threads (2,000 small files: 0.6 s instead of 4.8 s).
void remove_downloaded_files(std::span<const PendingPatch> patches) {
  constexpr std::size_t per_thread = 64;
  constexpr std::size_t max_threads = 8;
  std::atomic<std::size_t> next{0};
  auto work = [&]() noexcept {
    for (std::size_t i = next++; i < patches.size(); i = next++) {
      remove_downloaded_file(patches[i].local_file);
    }
  };
  {
    std::vector<std::jthread> helpers;
    const std::size_t wanted = std::min(max_threads, patches.size() / per_thread);
    for (std::size_t i = 1; i < wanted; ++i) {
      try {
        helpers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // fewer threads: this one and the others started do the rest
      }
    }
    work();
  }
}

// The installation of an update's patches: consecutive patches into one archive are
// gathered into a batch and installed as one update of it (PatchBatch), then recorded in
// the cache by the last of them; a patch of loose files is installed alone.
class Installation {
 public:
  Installation(const PatchingJob& job, const std::vector<PendingPatch>& patches,
               const fs::path& cache_path, fs::path working_directory)
      : job_(job),
        patches_(patches),
        cache_path_(cache_path),
        working_directory_(std::move(working_directory)),
        opener_(job.configuration, working_directory_) {}

  Installed run() {
    job_.report(patching_status::InstallationInProgress{0, patches_.size()});
    for (std::size_t i = 0; i < patches_.size(); ++i) {
      switch (process_incoming_commands(job_.receiver)) {
        case IncomingCommands::CancelRequested: return stop(StepError::canceled());
        case IncomingCommands::ChannelClosed:
          return stop(StepError::failed(channel_closed_message));
        case IncomingCommands::GoOn: break;
      }
      auto opened = opener_.open(patches_[i].local_file);
      if (!opened) return stop(refused(i, opened.error()));
      if (opened->archive) {
        if (auto gathered = gather(i, std::move(*opened)); !gathered) return stop(gathered.error());
        continue;
      }
      if (auto committed = commit(); !committed) return std::unexpected(committed.error());
      auto installed = install_alone(i, *opened);
      if (!installed || *installed) return installed;
    }
    if (auto committed = commit(); !committed) return std::unexpected(committed.error());
    return std::nullopt;
  }

 private:
  // Patches [first, first + batch.size()) of the list, into `archive`.
  struct Gathered {
    fs::path archive;
    std::size_t first = 0;
    PatchBatch batch;
  };

  // Adds patch `i` to the batch being gathered, after installing that batch when the
  // patch goes elsewhere or the batch is full.
  std::expected<void, StepError> gather(std::size_t i, OpenedPatch opened) {
    if (gathered_ &&
        (gathered_->archive != *opened.archive || gathered_->batch.size() >= max_batch_patches ||
         gathered_->batch.stored_bytes() >= max_batch_bytes)) {
      if (auto committed = commit(); !committed) return committed;
    }
    if (!gathered_) gathered_.emplace(Gathered{*opened.archive, i, {}});
    if (auto added = gathered_->batch.add(patches_[i].local_file, std::move(opened.patch));
        !added) {
      auto refusal = refused(i, added.error());
      if (gathered_->batch.size() == 0) gathered_.reset();
      return std::unexpected(std::move(refusal));
    }
    return {};
  }

  // The batch installed and recorded; the installing goes on after it.
  std::expected<void, StepError> commit() {
    if (!gathered_) return {};
    auto gathered = std::move(*gathered_);
    gathered_.reset();
    const std::size_t end = gathered.first + gathered.batch.size();
    if (install_batch(gathered)) return record(gathered.first, end);
    // A failed batch changed nothing. Installed again one patch at a time, the patches
    // before the one that fails stay installed, and the failure names that one.
    for (std::size_t i = gathered.first; i < end; ++i) {
      auto opened = opener_.open(patches_[i].local_file);
      if (!opened) return std::unexpected(refused(i, opened.error()));
      Gathered alone{*opened->archive, i, {}};
      if (auto added = alone.batch.add(opened->patch); !added) {
        return std::unexpected(refused(i, added.error()));
      }
      if (auto installed = install_batch(alone); !installed) {
        return std::unexpected(refused(i, installed.error()));
      }
      if (auto recorded = record(i, i + 1); !recorded) return recorded;
    }
    return {};
  }

  // Installs a batch under a commit record, which a kill leaves for the next update to
  // settle (commit_record.hpp).
  Result<void> install_batch(const Gathered& gathered) {
    const auto& archive = gathered.archive;
    auto prepared = prepare_archive(job_.configuration.patching.create_grf, archive);
    if (!prepared) return fail(std::move(prepared.error()));
    auto state = archive_state(archive);
    if (!state) return fail(std::move(state.error()));
    const auto& last = patches_[gathered.first + gathered.batch.size() - 1];
    if (auto written = write_commit_record(cache_path_, {last.info.index, archive, *state});
        !written) {
      return written;
    }
    auto applied = apply_batch(gathered.batch, archive, job_.configuration);
    if (!applied) remove_commit_record(cache_path_);
    return applied;
  }

  // Names the last installed patch of [first, end) in the cache and removes their files.
  std::expected<void, StepError> record(std::size_t first, std::size_t end) {
    const auto& last = patches_[end - 1];
    if (auto written = write_patcher_cache(cache_path_, PatcherCache{last.info.index}); !written) {
      // The batch stays under its commit record, which the next update settles; a
      // later batch would write its own over it.
      return std::unexpected(
          StepError::failed(fmt::format("Failed to record patch '{}' as installed: {}.",
                                        last.info.file_name, written.error().joined())));
    }
    remove_commit_record(cache_path_);
    for (std::size_t i = first; i < end; ++i) progress(i + 1);
    remove_downloaded_files(std::span(patches_).subspan(first, end - first));
    return {};
  }

  // A patch of loose files, installed and recorded on its own.
  Installed install_alone(std::size_t i, const OpenedPatch& opened) {
    auto applied = apply_opened_patch(opened, job_.configuration, working_directory_);
    if (!applied) return std::unexpected(refused(i, applied.error()));
    // A patch the cache fails to record is installed again next time, from the file
    // still in the download folder.
    if (write_patcher_cache(cache_path_, PatcherCache{patches_[i].info.index})) {
      remove_downloaded_file(patches_[i].local_file);
    }
    progress(i + 1);
    return std::move(*applied);
  }

  // The failure of patch `i`. Its file is fetched again next time: a file that cannot
  // be installed may be a bad copy, and one kept would be found whole and fail the same
  // way on every update.
  StepError refused(std::size_t i, const Error& error) {
    remove_downloaded_file(patches_[i].local_file);
    return StepError::failed(fmt::format("Failed to apply patch '{}': {}.",
                                         patches_[i].info.file_name, error.message()));
  }

  // Ends the installation with `error`, the batch gathered so far installed first: the
  // patches before the stop stay installed, as when each is installed alone.
  Installed stop(StepError error) {
    if (auto committed = commit(); !committed) return std::unexpected(committed.error());
    return std::unexpected(std::move(error));
  }

  // One report per patch, once it is installed and recorded: a batch's patches are
  // reported together when it is.
  void progress(std::size_t done) {
    job_.report(patching_status::InstallationInProgress{done, patches_.size()});
  }

  const PatchingJob& job_;
  const std::vector<PendingPatch>& patches_;
  const fs::path& cache_path_;
  fs::path working_directory_;
  PatchOpener opener_;
  std::optional<Gathered> gathered_;
};

}  // namespace

Installed apply_patches(const PatchingJob& job, const std::vector<PendingPatch>& patches,
                        const std::filesystem::path& cache_path) {
  std::error_code error;
  auto working_directory = std::filesystem::current_path(error);
  if (error) {
    return std::unexpected(StepError::failed(
        fmt::format("Failed to resolve current working directory: {}.", error.message())));
  }
  return Installation(job, patches, cache_path, std::move(working_directory)).run();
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
