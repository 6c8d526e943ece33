#pragma once
// Downloading the pending patches of an update into the client's download folder:
// up to 32 transfers at once on the patching thread's runtime, file work on worker
// threads, progress at most once a second. A file already partly there resumes
// where it ends, a transient fault is retried (each mirror waiting out its backoff
// or Retry-After across the step), and a patch that one mirror cannot serve is
// fetched from the next. Every transfer stops at once at the first patch no mirror
// could serve, or at a cancel command.

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "kolvex/thor/patch_list.hpp"
#include "net/http_limits.hpp"
#include "net/url.hpp"
#include "patcher/cancellation.hpp"
#include "patcher/command_queue.hpp"
#include "patcher/content_check.hpp"
#include "patcher/download_folder.hpp"
#include "patcher/patching_status.hpp"
#include "patcher/retry.hpp"

namespace ormlyn::patcher {

// A downloaded patch, ready to install.
struct PendingPatch {
  kolvex::ThorPatchInfo info;
  std::filesystem::path local_file;  // inside the download folder
  bool operator==(const PendingPatch&) const = default;
};

// Decides whether a downloaded file may be installed; its error fails the download.
// Runs on a worker thread, after the file is written whole and closed (it reaches
// storage with the others at the end of the step). `file_name` is the name from the
// patch list, for messages.
using IntegrityCheck =
    std::function<Result<void>(const std::filesystem::path& file, const std::string& file_name)>;

// A server the patches can come from: its name (for messages) and patch URL, and
// its patch list when it is known (a patch the list lacks is not asked for there).
struct Mirror {
  std::string name;
  Url patch_url;
  std::optional<std::vector<kolvex::ThorPatchInfo>> patch_list;
};

struct DownloadSettings {
  std::size_t max_transfers = 32;
  RetryPolicy retry = {};
  // Bytes per second across all transfers; 0 for no limit.
  std::uint64_t max_download_rate = 0;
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
  std::vector<Mirror> mirrors;                 // in order of preference
  const std::filesystem::path& directory;      // the download folder
  asio::thread_pool& workers;                  // file work runs here
  StatusSink& status;                          // DownloadInProgress reports
  DownloadSettings settings = {};
};

// Each patch goes to its path in `directory` (local_patch_path), with the server's
// validator of that version of the file (strong ETag or Last-Modified) kept with it
// (download_file.hpp). A file found there is asked for from one byte before its end,
// on condition that it is still that version (Range with If-Range), and continued
// only by a 206 naming that version; any other reply makes it start over from its
// first byte, so bytes of two versions never meet in one file. A file without a
// validator is fetched again whole. Each response claims the folder's room for what
// it announces before its first byte is written (a signed list's sizes are checked
// before any request), and the step fails once the claims exceed the free space.
//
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

// Bytes per second as reported: bytes over the elapsed seconds in single precision,
// rounded half away from zero, saturated into u64.
std::uint64_t transfer_rate(std::uint64_t bytes, std::chrono::nanoseconds elapsed);

}  // namespace ormlyn::patcher
