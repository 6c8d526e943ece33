#pragma once
// Downloading the pending patches of an update into its temporary directory: up to
// 32 transfers at once on the patching thread's runtime, file work on worker
// threads, progress at most once a second, and every transfer stopped at once by
// the first failure or by a cancel command.

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "kolvex/thor/patch_list.hpp"
#include "net/http_limits.hpp"
#include "net/url.hpp"
#include "patcher/cancellation.hpp"
#include "patcher/command_queue.hpp"
#include "patcher/content_check.hpp"
#include "patcher/patching_status.hpp"

namespace ormlyn::patcher {

// A downloaded patch, ready to install.
struct PendingPatch {
  kolvex::ThorPatchInfo info;
  std::filesystem::path local_file;  // inside the update's temporary directory
  bool operator==(const PendingPatch&) const = default;
};

// Decides whether a downloaded file may be installed; its error fails the download.
// Runs on a worker thread, after the file is written whole and closed (it reaches
// storage with the others at the end of the step). `file_name` is the name from the
// patch list, for messages.
using IntegrityCheck =
    std::function<Result<void>(const std::filesystem::path& file, const std::string& file_name)>;

struct DownloadSettings {
  std::size_t max_transfers = 32;
  // Run on every file when set (patching.check_integrity); the THOR check in
  // production, anything in tests.
  IntegrityCheck integrity_check;
  HttpLimits http_limits = {};
  // With a signed patch list: each patch's signed size and SHA-256, by position in
  // `patches`. The file is hashed as it is written; one that differs is deleted and
  // fails its download. Empty: no such check.
  std::vector<ExpectedContent> expected_contents;
};

// What one download step works on. The references must outlive the step.
struct DownloadStep {
  std::vector<kolvex::ThorPatchInfo> patches;  // pending, in list order
  const Url& patch_url;                        // file names resolve against it
  const std::filesystem::path& directory;      // the update's temporary directory
  asio::thread_pool& workers;                  // file work runs here
  StatusSink& status;                          // DownloadInProgress reports
  DownloadSettings settings = {};
};

// The transfers: the records in the order they finished, every file on storage (one
// flush of the directory's file system once all have arrived), or the first failure.
// When cancelled through its awaitable's cancellation slot (as the race below does)
// it stops every transfer at once and completes after the file work still running
// on worker threads has returned, so nothing touches the directory afterwards.
asio::awaitable<Result<std::vector<PendingPatch>>> download_patches_concurrent_inner(
    DownloadStep step);

// The step as the update runs it: the transfers raced against
// wait_for_cancellation. Records sorted by index; Canceled, or Failed with the text
// of the cancellation wait or the rendered chain of the first failed transfer.
asio::awaitable<std::expected<std::vector<PendingPatch>, StepError>> download_patches_concurrent(
    DownloadStep step, CommandReceiver& receiver);

// Where a patch list file name is stored inside `directory`: the name taken
// relative, normalised. Names that would leave the directory (absolute, climbing
// out with "..") or name no file are refused.
[[nodiscard]] Result<std::filesystem::path> local_patch_path(const std::filesystem::path& directory,
                                                             const std::string& file_name);

// Bytes per second as reported: bytes over the elapsed seconds in single precision,
// rounded half away from zero, saturated into u64.
std::uint64_t transfer_rate(std::uint64_t bytes, std::chrono::nanoseconds elapsed);

}  // namespace ormlyn::patcher
