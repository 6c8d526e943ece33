#pragma once
// The state one download step shares between its transfers: which patch comes next,
// the mirrors' failures and waits, the rate limit, the folder's room, progress, and
// stopping everything at once. Touched on the runtime's thread only.

#include <algorithm>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <unordered_set>
#include <vector>

#include "base/error.hpp"
#include "base/free_space.hpp"
#include "net/http_client.hpp"
#include "patcher/download.hpp"
#include "patcher/download_folder.hpp"
#include "patcher/retry.hpp"

namespace ormlyn::patcher {

using Clock = std::chrono::steady_clock;

// The state of one download step, shared by its transfers. Touched on the runtime's
// thread only; worker threads see nothing of it but what a job hands them.
class Job {
 public:
  // `room`: the bytes free in the download folder as the step begins, nothing when
  // they cannot be read (the writes will tell).
  Job(DownloadStep step, std::unique_ptr<HttpClient> client, std::optional<std::uint64_t> room)
      : step_(std::move(step)),
        client_(std::move(client)),
        paths_(local_patch_paths(step_.directory, step_.patches)),
        failures_(step_.mirrors.size(), 0),
        room_(room) {}

  DownloadStep& step() { return step_; }
  HttpClient& client() { return *client_; }
  bool stopped() const { return stopped_; }

  // The next patch to fetch, in list order, or nullopt when all have started.
  std::optional<std::size_t> take_next() {
    if (stopped_ || next_ == step_.patches.size()) return std::nullopt;
    return next_++;
  }
  // Claims `bytes` of the folder's room for a transfer about to write them, from the
  // length its response announced. The step cannot go on once the claims exceed the
  // room it began with: the first claim past it fails, naming what is needed. A body
  // without a length claims as it arrives and may take only half of the room, so that
  // a body that never ends cannot fill the disk.
  Result<void> claim(std::uint64_t bytes, bool announced) {
    claimed_ += bytes;
    if (!room_ || claimed_ <= (announced ? *room_ : *room_ / 2)) return {};
    return ormlyn::fail(not_enough_space(step_.directory, claimed_, *room_, "update"));
  }

  // The patch's file, which no other transfer of this step uses.
  const Result<std::filesystem::path>& local_path(std::size_t position) const {
    return paths_[position];
  }

  void add_active(HttpTransfer& transfer) {
    active_.insert(&transfer);
    share_rate();
  }
  void remove_active(HttpTransfer& transfer) {
    active_.erase(&transfer);
    share_rate();
  }
  void add_waiting(asio::steady_timer& timer) { waiting_.insert(&timer); }
  void remove_waiting(asio::steady_timer& timer) { waiting_.erase(&timer); }

  // A mirror that kept failing (as many transient faults in this step as a patch
  // gets attempts, or one stall) is asked again only for a patch no other mirror
  // is left for.
  bool given_up(std::size_t mirror) const {
    return failures_[mirror] >= step_.settings.retry.attempts;
  }
  // A transient fault of `mirror`: it is not asked again, for any patch, before its
  // backoff (or the Retry-After it sent) has passed.
  void failed(std::size_t mirror, bool stalled,
              std::optional<std::chrono::milliseconds> retry_after) {
    failures_[mirror] = stalled ? step_.settings.retry.attempts : failures_[mirror] + 1;
    const auto delay =
        retry_delay(step_.settings.retry, std::max(failures_[mirror], 1u), jitter(), retry_after);
    not_before_[mirror] = std::max(not_before_[mirror], Clock::now() + delay);
  }
  // When `mirror` may be asked again.
  Clock::time_point not_before(std::size_t mirror) const { return not_before_[mirror]; }

  // Ends every running transfer and retry wait now; transfers not started yet never
  // start.
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    for (HttpTransfer* transfer : std::vector(active_.begin(), active_.end())) {
      client_->stop(*transfer);
    }
    for (asio::steady_timer* timer : waiting_) timer->cancel();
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
  // The rate limit split evenly between the running transfers; libcurl keeps each
  // under its share.
  void share_rate() {
    const auto limit = step_.settings.max_download_rate;
    if (limit == 0 || active_.empty()) return;
    const std::uint64_t share = std::max<std::uint64_t>(limit / active_.size(), 1);
    // A transfer held to its share must not count as a trickle.
    const long minimum =
        std::min<long>(step_.settings.http_limits.minimum_speed,
                       static_cast<long>(std::min<std::uint64_t>(share / 2, LONG_MAX)));
    for (HttpTransfer* transfer : active_) {
      transfer->set_max_receive_speed(share);
      transfer->set_minimum_speed(minimum);
    }
  }

  // A random share of a delay, for retries that do not all come at once.
  double jitter() { return std::uniform_real_distribution<double>(0.5, 1.0)(random_); }

  DownloadStep step_;
  std::unique_ptr<HttpClient> client_;
  std::size_t next_ = 0;
  bool stopped_ = false;
  std::optional<Error> failure_;
  std::vector<PendingPatch> done_;
  std::uint64_t downloaded_ = 0;
  std::vector<Result<std::filesystem::path>> paths_;
  std::unordered_set<HttpTransfer*> active_;
  std::unordered_set<asio::steady_timer*> waiting_;
  std::vector<unsigned> failures_;  // transient faults, by mirror
  std::vector<Clock::time_point> not_before_ = std::vector<Clock::time_point>(step_.mirrors.size());
  std::minstd_rand random_{std::random_device{}()};
  Clock::time_point last_report_ = Clock::now();
  std::uint64_t bytes_since_report_ = 0;
  std::uint64_t received_ = 0;
  std::size_t workers_ = 0;
  std::function<void()> on_all_ended_;
  std::optional<std::uint64_t> room_;
  std::uint64_t claimed_ = 0;
};

}  // namespace ormlyn::patcher
