#include "patcher/download.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>
#include <cmath>
#include <limits>
#include <memory>
#include <system_error>

#include "base/free_space.hpp"
#include "base/sync_file_system.hpp"
#include "net/http_client.hpp"
#include "patcher/blocking.hpp"
#include "patcher/download_job.hpp"
#include "patcher/file_sink.hpp"
#include "patcher/mirror_walk.hpp"

namespace ormlyn::patcher {
namespace {

constexpr const char* sync_failed = "Failed to sync downloaded files";

// Fetches patches one after another until none is left or the step stops.
asio::awaitable<void> transfer_loop(std::shared_ptr<Job> job) {
  auto transfer = HttpTransfer::create(HttpMethod::Get, job->step().mirrors.front().patch_url,
                                       job->step().settings.http_limits);
  if (!transfer) {
    job->fail(std::move(transfer.error()));
    co_return;
  }
  (*transfer)->set_receive_buffer_size(receive_buffer_size);
  WriteBuffers buffers;
  while (auto position = job->take_next()) {
    auto patch = co_await download_one(*job, **transfer, buffers, *position);
    if (job->stopped()) break;
    if (!patch) {
      job->fail(std::move(patch.error()));
      break;
    }
    job->finished(std::move(*patch));
  }
}

// Whether the folder can hold what is missing of the patches of a signed list, whose
// sizes are known before any request.
Result<void> check_signed_room(Job& job) {
  const auto& expected = job.step().settings.expected_contents;
  std::uint64_t needed = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& path = job.local_path(i);
    if (!path) continue;
    std::error_code error;
    const auto there = std::filesystem::file_size(*path, error);
    needed += error || there > expected[i].size ? expected[i].size : expected[i].size - there;
  }
  return patcher::check_free_space(job.step().directory, needed, "update");
}

// Completes once every transfer loop has ended. Cancellation stops the transfers
// and still completes only then.
template <class CompletionToken>
auto async_wait_for_loops(std::shared_ptr<Job> job, CompletionToken&& token) {
  return asio::async_initiate<CompletionToken, void()>(
      [job](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
          slot.assign([weak = std::weak_ptr<Job>(job)](asio::cancellation_type) {
            if (auto job = weak.lock()) job->stop();
          });
        }
        job->when_all_ended(completion_callback(std::move(handler), job->client().executor()));
      },
      token);
}

}  // namespace

std::uint64_t transfer_rate(std::uint64_t bytes, std::chrono::nanoseconds elapsed) {
  const auto count = elapsed.count();
  const float seconds =
      static_cast<float>(count / 1'000'000'000) + static_cast<float>(count % 1'000'000'000) / 1e9f;
  const float rate = std::round(static_cast<float>(bytes) / seconds);
  if (!(rate > 0.0f)) return 0;  // negative, zero or not a number
  if (rate >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rate);
}

asio::awaitable<Result<std::vector<PendingPatch>>> download_patches_concurrent_inner(
    DownloadStep step) {
  if (step.patches.empty()) co_return std::vector<PendingPatch>{};
  if (step.mirrors.empty()) co_return fail("no patch server to download from");
  auto executor = co_await asio::this_coro::executor;
  const std::size_t loops =
      std::min(std::max<std::size_t>(step.settings.max_transfers, 1), step.patches.size());
  // Every loop's connection to each mirror stays open for its next patch.
  auto client = HttpClient::create(executor, loops * step.mirrors.size());
  if (!client) co_return fail(std::move(client.error()));

  // Opened before the first write, so that sync() reports any write-back failing
  // after it.
  const auto& directory = step.directory;
  auto open_sync = [&directory] {
    return std::pair(FileSystemSync::open(directory), available_space(directory));
  };
  auto [file_system, room] = co_await run_blocking(step.workers, open_sync);
  if (!file_system) co_return fail(std::move(file_system.error()).context(sync_failed));

  auto job = std::make_shared<Job>(std::move(step), std::move(*client), room);
  const auto run_loops = [&](auto loop) {
    for (std::size_t i = 0; i < loops; ++i) {
      job->worker_started();
      asio::co_spawn(executor, loop(job), [job](std::exception_ptr thrown) {
        if (thrown) {
          try {
            std::rethrow_exception(thrown);
          } catch (const std::exception& e) {
            job->fail(Error(e.what()));
          }
        }
        job->worker_ended();
      });
    }
    return async_wait_for_loops(job, asio::use_awaitable);
  };
  // A signed patch list gives every size: the folder must hold what is missing before
  // a byte is written. Otherwise each response claims its room as it starts.
  if (!job->step().settings.expected_contents.empty()) {
    auto enough =
        co_await run_blocking(job->step().workers, [&job] { return check_signed_room(*job); });
    if (!enough) co_return fail(std::move(enough.error()));
  }
  co_await run_loops(transfer_loop);

  if (job->failure()) co_return fail(std::move(*job->failure()));
  if (job->stopped()) co_return fail(canceled_message);
  // One flush for all files: a sync per file costs each its own wait and metadata writes.
  std::vector<std::filesystem::path> written;
  for (const PendingPatch& patch : job->done()) written.push_back(patch.local_file);
  auto sync = [&file_system, &written] { return file_system->sync(written); };
  if (auto synced = co_await run_blocking(job->step().workers, sync); !synced) {
    co_return fail(std::move(synced.error()).context(sync_failed));
  }
  co_return std::move(job->done());
}

asio::awaitable<std::expected<std::vector<PendingPatch>, StepError>> download_patches_concurrent(
    DownloadStep step, CommandReceiver& receiver) {
  using namespace asio::experimental::awaitable_operators;
  auto outcome = co_await (wait_for_cancellation(receiver) ||
                           download_patches_concurrent_inner(std::move(step)));
  if (outcome.index() == 0) co_return std::unexpected(std::get<0>(outcome));
  auto& downloaded = std::get<1>(outcome);
  if (!downloaded) co_return std::unexpected(StepError::failed(downloaded.error().joined()));
  std::ranges::sort(*downloaded, {}, [](const PendingPatch& p) { return p.info.index; });
  co_return std::move(*downloaded);
}

}  // namespace ormlyn::patcher
