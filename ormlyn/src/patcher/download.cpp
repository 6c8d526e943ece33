#include "patcher/download.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <unordered_set>

#include "base/sync_file_system.hpp"
#include "kolvex/file.hpp"
#include "net/http_client.hpp"
#include "patcher/blocking.hpp"

namespace ormlyn::patcher {
namespace {

using Clock = std::chrono::steady_clock;

// Body bytes gathered before a worker writes them.
constexpr std::size_t write_buffer_size = 256 * 1024;
// How much libcurl reads from a socket at once. Kept small because libcurl reads once
// more after a transfer pauses and copies that read aside until it resumes; a
// transfer whose writer falls behind pauses after most writes.
constexpr long receive_buffer_size = 32 * 1024;
// While a write runs, the next buffer may grow to twice the write size: a writer that
// falls behind gets larger writes. Then the transfer stops reading until the write
// returns. A transfer thus holds at most two buffers of twice the write size and one
// read.

constexpr const char* sync_failed = "Failed to sync downloaded files";

std::string download_failed(const std::string& name) {
  return fmt::format("Failed to download file '{}'", name);
}

// The state of one download step, shared by its transfers. Touched on the runtime's
// thread only; worker threads see nothing of it but what a job hands them.
class Job {
 public:
  Job(DownloadStep step, std::unique_ptr<HttpClient> client)
      : step_(std::move(step)), client_(std::move(client)) {}

  DownloadStep& step() { return step_; }
  HttpClient& client() { return *client_; }
  bool stopped() const { return stopped_; }

  // The next patch to fetch, in list order, or nullopt when all have started.
  std::optional<std::size_t> take_next() {
    if (stopped_ || next_ == step_.patches.size()) return std::nullopt;
    return next_++;
  }

  // A path for the file that no other transfer of this step uses: a second patch
  // of the same name gets its list position appended.
  Result<std::filesystem::path> claim_local_path(std::size_t position) {
    auto path = local_patch_path(step_.directory, step_.patches[position].file_name);
    if (!path) return path;
    while (!used_paths_.insert(*path).second) *path += fmt::format(".{}", position);
    return path;
  }

  void add_active(HttpTransfer& transfer) { active_.insert(&transfer); }
  void remove_active(HttpTransfer& transfer) { active_.erase(&transfer); }

  // Ends every running transfer now; transfers not started yet never start.
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    for (HttpTransfer* transfer : std::vector(active_.begin(), active_.end())) {
      client_->stop(*transfer);
    }
  }
  void fail(Error error) {
    if (!stopped_) failure_ = std::move(error);
    stop();
  }
  void finished(PendingPatch patch) {
    ++downloaded_;
    done_.push_back(std::move(patch));
  }

  // The speed meter: counts written bytes and reports at most once a second.
  void account(std::uint64_t bytes) {
    if (stopped_) return;
    bytes_since_report_ += bytes;
    received_ += bytes;
    const auto now = Clock::now();
    const auto elapsed = now - last_report_;
    if (elapsed < std::chrono::seconds(1)) return;
    const auto rate = transfer_rate(bytes_since_report_, elapsed);
    last_report_ = now;
    bytes_since_report_ = 0;
    step_.status.dispatch_patching_status(
        patching_status::DownloadInProgress{downloaded_, step_.patches.size(), rate, received_});
  }

  void worker_started() { ++workers_; }
  void worker_ended() {
    if (--workers_ == 0 && on_all_ended_) std::exchange(on_all_ended_, nullptr)();
  }
  // Calls `on_all_ended` once every worker has ended.
  void when_all_ended(std::function<void()> on_all_ended) {
    if (workers_ == 0) return on_all_ended();
    on_all_ended_ = std::move(on_all_ended);
  }

  std::optional<Error>& failure() { return failure_; }
  std::vector<PendingPatch>& done() { return done_; }

 private:
  DownloadStep step_;
  std::unique_ptr<HttpClient> client_;
  std::size_t next_ = 0;
  bool stopped_ = false;
  std::optional<Error> failure_;
  std::vector<PendingPatch> done_;
  std::uint64_t downloaded_ = 0;
  std::set<std::filesystem::path> used_paths_;
  std::unordered_set<HttpTransfer*> active_;
  Clock::time_point last_report_ = Clock::now();
  std::uint64_t bytes_since_report_ = 0;
  std::uint64_t received_ = 0;
  std::size_t workers_ = 0;
  std::function<void()> on_all_ended_;
};

// The two body buffers of a transfer loop, kept from patch to patch so that their
// memory is allocated and touched once.
struct WriteBuffers {
  std::vector<char> filling;
  std::vector<char> in_flight;  // owned by a worker while a write runs
};

// The body of one transfer on its way to disk. libcurl fills one buffer on the
// runtime's thread while a worker writes the other; when both are busy the transfer
// pauses until the write returns, so memory stays bounded however large the file.
class FileSink {
 public:
  FileSink(Job& job, kolvex::File file, std::string name, WriteBuffers& buffers,
           std::optional<ContentCheck> check)
      : job_(job),
        file_(std::move(file)),
        name_(std::move(name)),
        filling_(buffers.filling),
        in_flight_(buffers.in_flight),
        check_(std::move(check)) {
    filling_.clear();
  }

  void attach(HttpTransfer& transfer) { transfer_ = &transfer; }

  BodyAction accept(std::string_view chunk) {
    if (error_ || rejected_) return BodyAction::Abort;
    if (!is_success(transfer_->status())) {
      rejected_ = true;  // an error page is not written
      return BodyAction::Abort;
    }
    received_ += chunk.size();
    if (check_ && !check_->fits(received_)) {
      content_refused_ = true;
      error_ = check_->too_large();
      return BodyAction::Abort;
    }
    if (buffer_size_ == 0) {
      // Small files need no full-sized buffers.
      const auto length = transfer_->content_length();
      buffer_size_ =
          length > 0 ? std::min<std::size_t>(length, write_buffer_size) : write_buffer_size;
    }
    if (!filling_.empty() && filling_.size() + chunk.size() > buffer_size_ && !writing_) {
      submit();
    }
    // Each buffer is sized once, for the most it holds.
    const std::size_t most = 2 * buffer_size_ + receive_buffer_size;
    if (filling_.capacity() < most)
      filling_.reserve(std::max(most, filling_.size() + chunk.size()));
    filling_.insert(filling_.end(), chunk.begin(), chunk.end());
    if (writing_ && !paused_ && filling_.size() >= 2 * buffer_size_) {
      paused_ = true;
      return BodyAction::Pause;
    }
    return BodyAction::Consumed;
  }

  // Completes when no write is in flight.
  template <class CompletionToken>
  auto async_idle(CompletionToken&& token) {
    return asio::async_initiate<CompletionToken, void()>(
        [this](auto handler) {
          on_idle_ = completion_callback(std::move(handler), job_.client().executor());
          if (!writing_) std::exchange(on_idle_, nullptr)();
        },
        token);
  }

  // Writes what is left and closes the file; the step brings every file to storage at
  // once when all have arrived. What is left is not pushed to the disk on its own: for
  // the many files that fit in one write, that made one small disk request each where
  // the final flush makes a few large ones. Runs on a worker thread once the transfer
  // is over and no write is in flight.
  Result<void> finish() {
    kolvex::File file = std::move(file_);
    if (auto written = file.write_all_at(offset_, as_bytes(filling_)); !written) {
      return fail(Error::from(written.error()).context(download_failed(name_)));
    }
    if (check_) {
      check_->feed(as_bytes(filling_));
      auto verdict = check_->verdict();
      content_refused_ = !verdict;
      return verdict;
    }
    return {};
  }
  // The file is not the one the signed patch list gives: it must not stay.
  bool content_refused() const { return content_refused_; }
  std::size_t pending_bytes() const { return filling_.size(); }

  const std::optional<Error>& error() const { return error_; }
  bool rejected() const { return rejected_; }

 private:
  static std::span<const std::uint8_t> as_bytes(const std::vector<char>& buffer) {
    return {reinterpret_cast<const std::uint8_t*>(buffer.data()), buffer.size()};
  }

  void submit() {
    writing_ = true;
    std::swap(filling_, in_flight_);
    filling_.clear();
    const std::uint64_t at = offset_;
    offset_ += in_flight_.size();
    auto home = asio::prefer(job_.client().executor(), asio::execution::outstanding_work.tracked);
    asio::post(job_.step().workers, [this, at, home] {
      auto written = file_.write_all_at(at, as_bytes(in_flight_));
      if (written && check_) check_->feed(as_bytes(in_flight_));
      // The disk starts on each piece at once instead of on everything at the step's
      // final flush, which then finds little left to write.
      if (written) file_.start_write_back();
      asio::post(home, [this, written = std::move(written)] { on_written(written); });
    });
  }

  void on_written(const kolvex::Result<void>& written) {
    writing_ = false;
    if (!written) {
      error_ = Error::from(written.error()).context(download_failed(name_));
      job_.client().stop(*transfer_);
    } else {
      job_.account(in_flight_.size());
      if ((paused_ || filling_.size() >= buffer_size_) && !filling_.empty() && !job_.stopped()) {
        // What gathered meanwhile goes out at once, and a paused transfer reads on.
        submit();
        if (std::exchange(paused_, false)) transfer_->resume();
        return;
      }
    }
    if (on_idle_) std::exchange(on_idle_, nullptr)();
  }

  Job& job_;
  kolvex::File file_;
  std::string name_;
  HttpTransfer* transfer_ = nullptr;
  std::vector<char>& filling_;
  std::vector<char>& in_flight_;  // owned by the worker while writing_
  std::uint64_t offset_ = 0;      // file offset of filling_
  std::size_t buffer_size_ = 0;   // chosen at the first chunk
  bool writing_ = false;
  bool paused_ = false;
  bool rejected_ = false;
  std::optional<Error> error_;
  std::function<void()> on_idle_;
  // Fed on the worker that writes, in file order; read by finish() once none writes.
  std::optional<ContentCheck> check_;
  std::uint64_t received_ = 0;
  bool content_refused_ = false;
};

// The check of the patch at `position` against its signed size and SHA-256, if any.
std::optional<ContentCheck> content_check(const DownloadStep& step, std::size_t position) {
  const auto& expected = step.settings.expected_contents;
  if (expected.empty()) return std::nullopt;
  return ContentCheck(expected.at(position), step.patches[position].file_name);
}

// Deletes a file that is not what the signed patch list gives; it fails its download
// with the check's error whether or not the deletion succeeds.
asio::awaitable<void> discard_refused_file(DownloadStep& step, const std::filesystem::path& path) {
  co_await run_blocking(step.workers, [&path] {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return true;
  });
}

// One patch, from its URL to a synced (and, when asked, checked) file.
// `transfer` and `buffers` are the loop's, reused from patch to patch.
asio::awaitable<Result<PendingPatch>> download_one(Job& job, HttpTransfer& transfer,
                                                   WriteBuffers& buffers, std::size_t position) {
  const kolvex::ThorPatchInfo& patch = job.step().patches[position];
  const std::string& name = patch.file_name;

  auto url = job.step().patch_url.join(name);
  if (!url) co_return fail(std::move(url.error()).context("Failed to generate URL for patch file"));
  auto path = job.claim_local_path(position);
  if (!path) co_return fail(std::move(path.error()).context("Failed to create temporary file"));
  auto file =
      co_await run_blocking(job.step().workers, [&path] { return kolvex::File::create(*path); });
  if (!file) {
    co_return fail(Error::from(file.error()).context("Failed to create temporary file"));
  }

  if (auto pointed = transfer.set_url(*url); !pointed) {
    co_return fail(std::move(pointed.error()).context(download_failed(name)));
  }
  FileSink sink(job, std::move(*file), name, buffers, content_check(job.step(), position));
  sink.attach(transfer);
  transfer.set_body_sink([&sink](std::string_view chunk) { return sink.accept(chunk); });

  job.add_active(transfer);
  const CURLcode code = co_await job.client().async_perform(transfer, asio::use_awaitable);
  job.remove_active(transfer);
  transfer.set_body_sink(nullptr);
  co_await sink.async_idle(asio::use_awaitable);

  if (sink.content_refused()) co_await discard_refused_file(job.step(), *path);
  if (job.stopped()) co_return fail("stopped");
  if (sink.error()) co_return fail(*sink.error());
  const long status = transfer.status();
  if (sink.rejected() || (status != 0 && !is_success(status))) {
    co_return fail(fmt::format("Patch file '{}' not found on the remote server", name));
  }
  if (code != CURLE_OK) {
    co_return fail(Error(transfer.error_message(code)).context(download_failed(name)));
  }

  const std::size_t last_bytes = sink.pending_bytes();
  if (auto finished = co_await run_blocking(job.step().workers, [&sink] { return sink.finish(); });
      !finished) {
    if (sink.content_refused()) co_await discard_refused_file(job.step(), *path);
    co_return fail(std::move(finished.error()));
  }
  job.account(last_bytes);

  if (const auto& check = job.step().settings.integrity_check) {
    auto checked = co_await run_blocking(job.step().workers,
                                         [&check, &path, &name] { return check(*path, name); });
    if (!checked) co_return fail(std::move(checked.error()));
  }
  co_return PendingPatch{patch, std::move(*path)};
}

// Fetches patches one after another until none is left or the step stops.
asio::awaitable<void> transfer_loop(std::shared_ptr<Job> job) {
  auto transfer = HttpTransfer::create(HttpMethod::Get, job->step().patch_url,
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

Result<std::filesystem::path> local_patch_path(const std::filesystem::path& directory,
                                               const std::string& file_name) {
  const std::filesystem::path relative(file_name);
  const auto normal = relative.lexically_normal();
  if (file_name.empty() || relative.has_root_path() || normal.empty() || normal == "." ||
      !normal.has_filename() || *normal.begin() == "..") {
    return fail(fmt::format(
        "The patch file name '{}' does not name a file inside the download directory", file_name));
  }
  return directory / normal;
}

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
  auto executor = co_await asio::this_coro::executor;
  auto client = HttpClient::create(executor);
  if (!client) co_return fail(std::move(client.error()));

  // Opened before the first write, so that sync() reports any write-back failing
  // after it.
  const auto& directory = step.directory;
  auto open_sync = [&directory] { return FileSystemSync::open(directory); };
  auto file_system = co_await run_blocking(step.workers, open_sync);
  if (!file_system) co_return fail(std::move(file_system.error()).context(sync_failed));

  const std::size_t loops =
      std::min(std::max<std::size_t>(step.settings.max_transfers, 1), step.patches.size());
  auto job = std::make_shared<Job>(std::move(step), std::move(*client));
  for (std::size_t i = 0; i < loops; ++i) {
    job->worker_started();
    asio::co_spawn(executor, transfer_loop(job), [job](std::exception_ptr thrown) {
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
  co_await async_wait_for_loops(job, asio::use_awaitable);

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
