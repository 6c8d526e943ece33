#include "patcher/download.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <charconv>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <chrono>
#include <climits>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <unordered_set>

#include "base/atomic_write.hpp"
#include "base/free_space.hpp"
#include "base/read_file.hpp"
#include "base/sync_file_system.hpp"
#include "kolvex/file.hpp"
#include "net/http_client.hpp"
#include "patcher/blocking.hpp"
#include "patcher/retry.hpp"

namespace ormlyn::patcher {
namespace {

using Clock = std::chrono::steady_clock;

// Body bytes gathered before a worker writes them.
constexpr std::size_t write_buffer_size = 256 * 1024;
// How much libcurl reads from a socket at once. Kept small because libcurl reads once
// more after a transfer pauses and copies that read aside until it resumes; a
// transfer whose writer falls behind pauses after most writes.
constexpr long receive_buffer_size = 32 * 1024;
// How long received bytes wait for more before an idle writer takes them: on a slow
// link a buffer would take long to fill, and a process killed meanwhile would lose
// what it held. A fast link fills it sooner.
constexpr auto max_hold = std::chrono::milliseconds(5);
// While a write runs, the next buffer may grow to twice the write size: a writer that
// falls behind gets larger writes. Then the transfer stops reading until the write
// returns. A transfer thus holds at most two buffers of twice the write size and one
// read.

constexpr const char* sync_failed = "Failed to sync downloaded files";

std::string download_failed(const std::string& name) {
  return fmt::format("Failed to download file '{}'", name);
}

// Whether a validator can go back to the server in an If-Range line: text without
// control characters, which would end the line and add headers of their own.
bool is_validator_text(std::string_view validator) {
  return !validator.empty() &&
         std::ranges::none_of(validator, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// The state of one download step, shared by its transfers. Touched on the runtime's
// thread only; worker threads see nothing of it but what a job hands them.
class Job {
 public:
  Job(DownloadStep step, std::unique_ptr<HttpClient> client)
      : step_(std::move(step)),
        client_(std::move(client)),
        paths_(local_patch_paths(step_.directory, step_.patches)),
        failures_(step_.mirrors.size(), 0) {}

  DownloadStep& step() { return step_; }
  HttpClient& client() { return *client_; }
  bool stopped() const { return stopped_; }

  // The next patch to fetch, in list order, or nullopt when all have started.
  std::optional<std::size_t> take_next() {
    if (stopped_ || next_ == step_.patches.size()) return std::nullopt;
    return next_++;
  }
  // The next patch whose size to ask for, in list order.
  std::optional<std::size_t> take_next_size() {
    if (stopped_ || next_size_ == step_.patches.size()) return std::nullopt;
    return next_size_++;
  }
  // The patches' sizes as their servers announce them; nullopt where unknown.
  std::vector<std::optional<std::uint64_t>>& sizes() { return sizes_; }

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
  std::size_t next_size_ = 0;
  std::vector<std::optional<std::uint64_t>> sizes_ =
      std::vector<std::optional<std::uint64_t>>(step_.patches.size());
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
};

// The two body buffers of a transfer loop, kept from patch to patch so that their
// memory is allocated and touched once.
struct WriteBuffers {
  std::vector<char> filling;
  std::vector<char> in_flight;  // owned by a worker while a write runs
};

// How a reply to a request for part of a file turned out.
enum class Reply {
  Whole,    // 200: the body is the whole file, which starts again from its first byte
  Rest,     // 206 from the asked offset of the same version: the body continues the file
  Refused,  // no 2xx, or a range or version other than the one asked for: nothing is written
};

// What is on disk of a patch from an earlier transfer: its length and the version it
// belongs to (empty when none was recorded, or the record cannot be trusted).
struct OnDisk {
  std::uint64_t size = 0;
  std::string validator;

  // Where a request goes on from: one byte before the end, so that a file that is
  // already whole is confirmed by a 206 carrying its version (a 416 carries none
  // from many servers). A file without a version starts over.
  std::uint64_t resume_from() const { return size > 0 && !validator.empty() ? size - 1 : 0; }
};

// The patch file as a request starts on it: what an earlier transfer left, and what
// this one may add (a length the server announced, bounding a body that comes
// without one).
struct SinkStart {
  OnDisk on_disk;
  std::uint64_t from = 0;  // on_disk.resume_from()
  std::optional<std::uint64_t> announced;
};

// The body of one transfer on its way to disk. libcurl fills one buffer on the
// runtime's thread while a worker writes the other; when both are busy the transfer
// pauses until the write returns, so memory stays bounded however large the file.
// Every byte reaches the file through store(), in file order from `offset` on; with a
// signed patch list, `check` hashes the file from its first byte as it is written.
class FileSink {
 public:
  // `file` holds what `start` says, and the request asks for the rest from
  // `start.from` on.
  FileSink(Job& job, kolvex::File file, SinkStart start, std::filesystem::path validator,
           std::string name, WriteBuffers& buffers, ContentCheck* check)
      : job_(job),
        file_(std::move(file)),
        validator_path_(std::move(validator)),
        name_(std::move(name)),
        filling_(buffers.filling),
        in_flight_(buffers.in_flight),
        offset_(start.from),
        asked_offset_(start.from),
        found_size_(start.on_disk.size),
        stored_validator_(std::move(start.on_disk.validator)),
        announced_(start.announced),
        check_(check) {
    filling_.clear();
  }

  void attach(HttpTransfer& transfer) { transfer_ = &transfer; }

  BodyAction accept(std::string_view chunk) {
    if (error_ || reply() == Reply::Refused) return BodyAction::Abort;
    received_ += chunk.size();
    const std::uint64_t file_length = (reply_ == Reply::Rest ? asked_offset_ : 0) + received_;
    if (check_ && !check_->fits(file_length)) {
      // A mirror sending more than the signed size is stopped before it fills the disk.
      content_refused_ = true;
      error_ = check_->too_large();
      return BodyAction::Abort;
    }
    if (announced_ && file_length > *announced_ && transfer_->content_length() < 0) {
      // libcurl holds a body with a length to it; one without is held to the length
      // the server gave before, so that an endless body cannot fill the disk.
      content_refused_ = true;
      error_ = Error(fmt::format("the body runs past the {} bytes announced for it", *announced_));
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
    if (!writing_ && !hold_armed_) hold();
    return BodyAction::Consumed;
  }

  // The transfer is over: no write starts any more but the last one (finish()).
  void close() {
    closed_ = true;
    hold_timer_.cancel();
  }

  // What the response is to this file, decided once at its first look. A whole body
  // makes the file start again and records the version the server names.
  Reply reply() {
    if (reply_) return *reply_;
    const long status = transfer_->status();
    if (status == 200) {
      reply_ = Reply::Whole;
      offset_ = 0;
      validator_ = strong_validator(*transfer_);
    } else if (status == 206 && asked_offset_ > 0 &&
               range_start(transfer_->response_header("Content-Range")) == asked_offset_ &&
               strong_validator(*transfer_) == stored_validator_) {
      // Only the version the file holds may continue it: a server that ignores
      // If-Range would otherwise append another version's bytes.
      reply_ = Reply::Rest;
    } else {
      reply_ = Reply::Refused;  // an error page, or bytes for another place
    }
    return *reply_;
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

  // Writes what is left and closes the file, also after a failed transfer: what
  // arrived is kept for the next attempt to go on from. The step brings every file
  // to storage at once when all have arrived. What is left is not pushed to the disk
  // on its own: for the many files that fit in one write, that made one small disk
  // request each where the final flush makes a few large ones. Runs on a worker
  // thread once the transfer is over and no write is in flight.
  Result<void> finish() {
    kolvex::File file = std::move(file_);
    if (reply_ == Reply::Refused || !reply_) return {};
    if (auto stored = store(file, offset_, filling_); !stored) return stored;
    return {};
  }
  std::size_t pending_bytes() const { return filling_.size(); }

  const std::optional<Error>& error() const { return error_; }
  // The body is not the file: not the one the signed patch list gives, or longer than
  // the server announced.
  bool content_refused() const { return content_refused_; }

 private:
  static std::span<const std::uint8_t> as_bytes(const std::vector<char>& buffer) {
    return {reinterpret_cast<const std::uint8_t*>(buffer.data()), buffer.size()};
  }

  // The version of the file a response carries, as If-Range takes it back: a strong
  // ETag, or else the Last-Modified date. Empty when there is neither, or when it
  // could not be sent back as a header line.
  static std::string strong_validator(const HttpTransfer& transfer) {
    auto tag = transfer.response_header("ETag");
    std::string validator = tag && tag->starts_with('"')
                                ? *tag
                                : transfer.response_header("Last-Modified").value_or("");
    return is_validator_text(validator) ? validator : std::string();
  }
  // The first byte position of a "bytes first-last/length" value.
  static std::optional<std::uint64_t> range_start(const std::optional<std::string>& value) {
    if (!value || !value->starts_with("bytes ")) return std::nullopt;
    std::uint64_t first = 0;
    const char* begin = value->data() + 6;
    const auto [end, error] = std::from_chars(begin, value->data() + value->size(), first);
    if (error != std::errc() || end == begin || *end != '-') return std::nullopt;
    return first;
  }

  // The one place downloaded bytes go to the file, in file order. The first write of
  // a whole body cuts the file to nothing and records the new version before any of
  // its bytes land, so a file never holds bytes of two versions, even when the
  // process dies between two writes.
  Result<void> store(kolvex::File& file, std::uint64_t at, const std::vector<char>& bytes) {
    if (reply_ == Reply::Whole && !restarted_) {
      restarted_ = true;
      // A new file is empty already; cutting it would make the file system write it
      // out on its own at close.
      if (found_size_ > 0 && ::ftruncate(file.fd(), 0) != 0) {
        return fail(Error::io(std::error_code(errno, std::generic_category()))
                        .context(download_failed(name_)));
      }
      if (auto recorded = record_validator(); !recorded) return recorded;
    }
    if (check_ && reply_ == Reply::Rest && !hashed_earlier_bytes_) {
      // The bytes of the earlier transfer come first in the hash.
      hashed_earlier_bytes_ = true;
      if (auto fed = check_->feed_existing(file, asked_offset_); !fed) {
        return fail(std::move(fed.error()).context(download_failed(name_)));
      }
    }
    if (auto written = file.write_all_at(at, as_bytes(bytes)); !written) {
      return fail(Error::from(written.error()).context(download_failed(name_)));
    }
    if (check_) check_->feed(as_bytes(bytes));
    return {};
  }

  // Without a validator the file cannot be resumed: none is left behind. It needs no
  // sync: one lost to a power cut only makes the file start over.
  Result<void> record_validator() {
    std::error_code ignored;
    std::filesystem::remove(validator_path_, ignored);
    if (validator_.empty()) return {};
    if (auto written = write_file_atomically(validator_path_, validator_, Durability::Renamed);
        !written) {
      return fail(std::move(written.error()).context(download_failed(name_)));
    }
    return {};
  }

  // Bytes that wait in memory longer than max_hold go to an idle writer then: on a
  // slow link the buffer would take long to fill.
  void hold() {
    hold_armed_ = true;
    hold_timer_.expires_after(max_hold);
    hold_timer_.async_wait([this, alive = std::weak_ptr<int>(lifetime_)](asio::error_code) {
      if (alive.expired()) return;
      hold_armed_ = false;
      if (!closed_ && !writing_ && !filling_.empty() && !job_.stopped()) submit();
    });
  }

  void submit() {
    writing_ = true;
    std::swap(filling_, in_flight_);
    filling_.clear();
    const std::uint64_t at = offset_;
    offset_ += in_flight_.size();
    auto home = asio::prefer(job_.client().executor(), asio::execution::outstanding_work.tracked);
    asio::post(job_.step().workers, [this, at, home] {
      auto written = store(file_, at, in_flight_);
      // The disk starts on each piece at once instead of on everything at the step's
      // final flush, which then finds little left to write.
      if (written) file_.start_write_back();
      asio::post(home, [this, written = std::move(written)] { on_written(written); });
    });
  }

  void on_written(const Result<void>& written) {
    writing_ = false;
    if (!written) {
      error_ = written.error();
      job_.client().stop(*transfer_);
    } else {
      job_.account(in_flight_.size());
      if ((paused_ || filling_.size() >= buffer_size_) && !filling_.empty() && !job_.stopped()) {
        // What gathered meanwhile goes out at once, and a paused transfer reads on.
        submit();
        if (std::exchange(paused_, false)) transfer_->resume();
        return;
      }
      if (!filling_.empty() && !closed_ && !hold_armed_) hold();
    }
    if (on_idle_) std::exchange(on_idle_, nullptr)();
  }

  Job& job_;
  kolvex::File file_;
  std::filesystem::path validator_path_;
  std::string name_;
  HttpTransfer* transfer_ = nullptr;
  std::vector<char>& filling_;
  std::vector<char>& in_flight_;  // owned by the worker while writing_
  std::uint64_t offset_ = 0;      // file offset of filling_
  const std::uint64_t asked_offset_;
  const std::uint64_t found_size_;  // of the file before this transfer
  const std::string stored_validator_;
  const std::optional<std::uint64_t> announced_;
  std::size_t buffer_size_ = 0;  // chosen at the first chunk
  asio::steady_timer hold_timer_{job_.client().executor()};
  bool hold_armed_ = false;
  bool closed_ = false;
  bool writing_ = false;
  bool paused_ = false;
  std::optional<Reply> reply_;
  std::string validator_;  // of a whole body
  bool restarted_ = false;
  ContentCheck* check_;  // fed by store() alone
  bool hashed_earlier_bytes_ = false;
  std::uint64_t received_ = 0;  // body bytes accepted
  bool content_refused_ = false;
  std::optional<Error> error_;
  std::function<void()> on_idle_;
  // Expires with the sink, so a timer handler still queued can tell.
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

// One request for a patch and how it ended.
struct Attempt {
  enum class Outcome {
    Done,       // the file is whole
    Again,      // the file was not what the server has now: start it over at once
    Transient,  // worth asking this mirror again
    Refused,    // this mirror will not serve it
  } outcome = Outcome::Done;
  std::string answer;  // what the mirror answered, for messages
  std::optional<std::chrono::milliseconds> retry_after;
  bool stalled = false;  // the mirror stopped sending, or never answered
};

// The version recorded beside a patch file, or nothing when none can be trusted: one
// that is a link or has other names is not read, and one that could not go back to
// the server as a header line is not sent.
std::string read_validator(const std::filesystem::path& patch_file) {
  auto bytes = read_sole_file(validator_path(patch_file), 1024);
  if (!bytes) return {};
  std::string validator(bytes->begin(), bytes->end());
  return is_validator_text(validator) ? validator : std::string();
}

// The patch's download file, opened for writing, and what an earlier transfer left
// in it. The file must be ours alone: anything else in its place (a symbolic link, a
// hard link to a file elsewhere, a folder) is removed, never followed or written
// through, and a new file is made.
struct Opened {
  kolvex::File file;
  OnDisk on_disk;
};
Result<Opened> open_download(const std::filesystem::path& path) {
  auto found = open_sole_file(path, O_RDWR);
  if (found) {
    auto size = found->size();
    if (!size) return fail(Error::from(size.error()).context("Failed to open download file"));
    OnDisk on_disk{.size = *size};
    if (*size > 0) on_disk.validator = read_validator(path);
    return Opened{std::move(*found), std::move(on_disk)};
  }
  if (!found.error().missing()) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    std::filesystem::remove(validator_path(path), ignored);
  }
  auto created = kolvex::File::create_new(path);
  if (!created) return fail(Error::from(created.error()).context("Failed to create download file"));
  return Opened{std::move(*created), {}};
}

// A file that is not the one the signed patch list gives: it goes, and the mirror that
// sent it is refused for the patch; another mirror may have the right one.
asio::awaitable<Result<Attempt>> refuse_content(asio::thread_pool& workers,
                                                const std::filesystem::path& path,
                                                const std::string& mirror, Error why) {
  co_await run_blocking(workers, [&path] {
    remove_downloaded_file(path);
    return true;
  });
  co_return Attempt{.outcome = Attempt::Outcome::Refused,
                    .answer = fmt::format("'{}': {}", mirror, why.joined())};
}

// The check of the patch at `position` against its signed size and SHA-256, if any.
std::optional<ContentCheck> content_check(const DownloadStep& step, std::size_t position) {
  const auto& expected = step.settings.expected_contents;
  if (expected.empty()) return std::nullopt;
  return ContentCheck(expected.at(position), step.patches[position].file_name);
}

// One request for the patch at `url`, going on from what `path` holds. With a signed
// patch list, a file that is whole is checked against it; one that is not the signed
// file is removed and refused from this mirror.
asio::awaitable<Result<Attempt>> fetch_once(Job& job, HttpTransfer& transfer, WriteBuffers& buffers,
                                            const Url& url, const std::filesystem::path& path,
                                            const std::string& mirror, std::size_t position) {
  const std::string& name = job.step().patches[position].file_name;
  auto& workers = job.step().workers;
  auto opened = co_await run_blocking(workers, [&path] { return open_download(path); });
  if (!opened) co_return fail(std::move(opened.error()));
  SinkStart start{.on_disk = std::move(opened->on_disk), .announced = job.sizes()[position]};
  start.from = start.on_disk.resume_from();

  if (auto pointed = transfer.set_url(url); !pointed) {
    co_return fail(std::move(pointed.error()).context(download_failed(name)));
  }
  std::vector<std::string> headers;
  if (start.from > 0) headers.push_back("If-Range: " + start.on_disk.validator);
  if (auto set = transfer.set_headers(headers); !set) {
    co_return fail(std::move(set.error()).context(download_failed(name)));
  }
  transfer.set_range_from(start.from);

  auto check = content_check(job.step(), position);
  FileSink sink(job, std::move(opened->file), std::move(start), validator_path(path), name, buffers,
                check ? &*check : nullptr);
  sink.attach(transfer);
  transfer.set_body_sink([&sink](std::string_view chunk) { return sink.accept(chunk); });
  job.add_active(transfer);
  const CURLcode code = co_await job.client().async_perform(transfer, asio::use_awaitable);
  job.remove_active(transfer);
  transfer.set_body_sink(nullptr);
  sink.close();
  co_await sink.async_idle(asio::use_awaitable);

  const long status = transfer.status();
  const Reply reply = status == 0 ? Reply::Refused : sink.reply();
  // What arrived stays on disk for the next attempt, whatever ended this one.
  const std::size_t last_bytes = sink.pending_bytes();
  auto finished = co_await run_blocking(workers, [&sink] { return sink.finish(); });
  if (job.stopped()) co_return fail("stopped");
  if (sink.content_refused()) {
    auto refusal = refuse_content(workers, path, mirror, *sink.error());
    co_return co_await std::move(refusal);
  }
  if (sink.error()) co_return fail(*sink.error());
  if (!finished) co_return fail(std::move(finished.error()));
  job.account(last_bytes);

  Attempt attempt;
  if (status == 416) {
    // A sound server has the byte asked for: the file on disk is not a start of its
    // version, whatever the reply says about it.
    attempt.answer = fmt::format("HTTP 416 from '{}' for a range within the file", mirror);
    attempt.outcome = Attempt::Outcome::Again;
    co_return attempt;
  }
  if (status != 0 && !is_success(status) && reply == Reply::Refused) {
    attempt.answer = fmt::format("HTTP {} from '{}'", status, mirror);
    attempt.outcome =
        is_transient_status(status) ? Attempt::Outcome::Transient : Attempt::Outcome::Refused;
    if (auto after = transfer.response_header("Retry-After")) {
      attempt.retry_after = parse_retry_after(*after, std::chrono::system_clock::now());
    }
    co_return attempt;
  }
  if (reply == Reply::Refused && code == CURLE_OK) {
    // A 2xx other than the whole file or the asked range.
    attempt.answer = fmt::format("HTTP {} from '{}' is not the asked range", status, mirror);
    attempt.outcome = Attempt::Outcome::Again;
    co_return attempt;
  }
  if (code != CURLE_OK && code != CURLE_WRITE_ERROR) {
    attempt.answer = fmt::format("'{}': {}", mirror, transfer.error_message(code));
    attempt.outcome =
        is_transient_failure(code) ? Attempt::Outcome::Transient : Attempt::Outcome::Refused;
    attempt.stalled = code == CURLE_OPERATION_TIMEDOUT;
    co_return attempt;
  }
  if (code != CURLE_OK) {
    attempt.answer = fmt::format("HTTP {} from '{}' is not the asked range", status, mirror);
    attempt.outcome = Attempt::Outcome::Again;
    co_return attempt;
  }
  if (auto verdict = check ? check->verdict() : Result<void>{}; !verdict) {
    auto refusal = refuse_content(workers, path, mirror, verdict.error());
    co_return co_await std::move(refusal);
  }
  co_return attempt;
}

// Waits `delay`, or less when the step stops.
asio::awaitable<void> pause_for(Job& job, std::chrono::milliseconds delay) {
  asio::steady_timer timer(job.client().executor(), delay);
  job.add_waiting(timer);
  asio::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  job.remove_waiting(timer);
}

// Whether a mirror's list, when known, names the patch.
bool mirror_has(const Mirror& mirror, const kolvex::ThorPatchInfo& patch) {
  if (!mirror.patch_list) return true;
  return std::ranges::find(*mirror.patch_list, patch) != mirror.patch_list->end();
}

// One patch, from the mirrors to a synced (and, when asked, checked) file, going on
// from the bytes already on disk whichever mirror sent them. After a transient fault
// the next mirror that may have the patch takes over at once; a mirror is asked
// again after a wait only when no other is left, and at most as many times as a
// patch gets attempts. A mirror that refuses the patch (404 and the like) is not
// asked for it again. `transfer` and `buffers` are the loop's, reused from patch to
// patch.
asio::awaitable<Result<PendingPatch>> download_one(Job& job, HttpTransfer& transfer,
                                                   WriteBuffers& buffers, std::size_t position) {
  const kolvex::ThorPatchInfo& patch = job.step().patches[position];
  const std::string& name = patch.file_name;
  auto path = job.local_path(position);
  if (!path) co_return fail(path.error().context("Failed to create download file"));

  const auto& mirrors = job.step().mirrors;
  const RetryPolicy& policy = job.step().settings.retry;
  std::vector<std::string> answers(mirrors.size());  // each mirror's last
  std::vector<unsigned> attempts(mirrors.size(), 0);
  std::vector<bool> out(mirrors.size(), false);  // refused it, or spent its attempts
  std::vector<std::optional<Url>> urls(mirrors.size());
  for (std::size_t m = 0; m < mirrors.size(); ++m) {
    if (!mirror_has(mirrors[m], patch)) {
      out[m] = true;
    } else if (auto url = mirrors[m].patch_url.join(name)) {
      urls[m] = std::move(*url);
    } else {
      answers[m] = fmt::format("'{}': {}", mirrors[m].name, url.error().joined());
      out[m] = true;
    }
  }
  // The mirror still in for this patch to ask next: one that has not kept failing
  // before one that has, then the one that may be asked soonest (any that may be
  // asked now count alike), then the first after `from` in order, wrapping.
  const auto next_mirror = [&](std::size_t from) -> std::optional<std::size_t> {
    const auto now = Clock::now();
    const auto rank = [&](std::size_t m) {
      return std::pair(job.given_up(m), std::max(job.not_before(m), now));
    };
    std::optional<std::size_t> best;
    for (std::size_t i = 1; i <= mirrors.size(); ++i) {
      const std::size_t m = (from + i) % mirrors.size();
      if (!out[m] && (!best || rank(m) < rank(*best))) best = m;
    }
    return best;
  };

  bool whole = false;
  unsigned restarts = 0;
  auto current = next_mirror(mirrors.size() - 1);
  while (current && !whole) {
    const std::size_t m = *current;
    // A mirror that asked for time (Retry-After) or is backing off gets it, for
    // every patch of the step.
    if (const auto wait = job.not_before(m) - Clock::now(); wait > Clock::duration::zero()) {
      co_await pause_for(job, std::chrono::ceil<std::chrono::milliseconds>(wait));
      if (job.stopped()) co_return fail("stopped");
    }
    ++attempts[m];
    auto attempt =
        co_await fetch_once(job, transfer, buffers, *urls[m], *path, mirrors[m].name, position);
    if (!attempt) co_return fail(std::move(attempt.error()));
    switch (attempt->outcome) {
      case Attempt::Outcome::Done: whole = true; break;
      case Attempt::Outcome::Again:
        // Not the file the server has now: it starts over, from the same mirror.
        co_await run_blocking(job.step().workers, [&path] {
          remove_downloaded_file(*path);
          return true;
        });
        --attempts[m];
        if (++restarts > policy.attempts) {
          answers[m] = attempt->answer;
          out[m] = true;
          current = next_mirror(m);
        }
        break;
      case Attempt::Outcome::Refused:
        answers[m] = attempt->answer;
        out[m] = true;
        current = next_mirror(m);
        break;
      case Attempt::Outcome::Transient:
        answers[m] = attempt->answer;
        job.failed(m, attempt->stalled, attempt->retry_after);
        if (attempts[m] >= policy.attempts) out[m] = true;
        current = next_mirror(m);
        break;
    }
  }
  if (!whole) {
    std::string reasons;
    for (const auto& answer : answers) {
      if (!answer.empty()) reasons += (reasons.empty() ? "" : "; ") + answer;
    }
    if (reasons.empty()) reasons = "no patch server lists it";
    co_return fail(Error(reasons).context(download_failed(name)));
  }

  if (const auto& check = job.step().settings.integrity_check) {
    // A refused file goes, or every later update would find it whole and refuse it again.
    auto checked = co_await run_blocking(job.step().workers, [&check, &path, &name] {
      auto result = check(*path, name);
      if (!result) remove_downloaded_file(*path);
      return result;
    });
    if (!checked) co_return fail(std::move(checked.error()));
  }
  co_return PendingPatch{patch, std::move(*path)};
}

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

// Asks the first mirror for the size of patches (HEAD), one after another, until
// none is left. A size that does not come is left unknown: the transfer itself
// will tell.
asio::awaitable<void> size_loop(std::shared_ptr<Job> job) {
  const Mirror& mirror = job->step().mirrors.front();
  // A mirror that does not answer must not hold up the downloads for long.
  HttpLimits limits = job->step().settings.http_limits;
  limits.stall_time = std::min(limits.stall_time, std::chrono::seconds(5));
  limits.connect_timeout =
      std::min<std::chrono::milliseconds>(limits.connect_timeout, std::chrono::seconds(5));
  auto transfer = HttpTransfer::create(HttpMethod::Head, mirror.patch_url, limits);
  if (!transfer) co_return;
  while (auto position = job->take_next_size()) {
    auto url = mirror.patch_url.join(job->step().patches[*position].file_name);
    if (!url || !(*transfer)->set_url(*url)) continue;
    job->add_active(**transfer);
    const CURLcode code = co_await job->client().async_perform(**transfer, asio::use_awaitable);
    job->remove_active(**transfer);
    if (job->stopped()) co_return;
    const auto length = (*transfer)->content_length();
    if (code == CURLE_OK && is_success((*transfer)->status()) && length >= 0) {
      job->sizes()[*position] = static_cast<std::uint64_t>(length);
    }
  }
}

// Whether the folder can hold what is missing of the patches whose size is known.
Result<void> check_room(Job& job) {
  const auto& directory = job.step().directory;
  std::uint64_t needed = 0;
  for (std::size_t i = 0; i < job.sizes().size(); ++i) {
    const auto& size = job.sizes()[i];
    const auto& path = job.local_path(i);
    if (!size || !path) continue;
    std::error_code error;
    const auto there = std::filesystem::file_size(*path, error);
    needed += error || there > *size ? *size : *size - there;
  }
  return patcher::check_free_space(directory, needed, "update");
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
  // Every size first: the folder must hold what is missing before a byte is written.
  // A signed patch list gives them; otherwise the first mirror is asked.
  const auto& signed_sizes = job->step().settings.expected_contents;
  if (signed_sizes.empty()) {
    co_await run_loops(size_loop);
  } else {
    for (std::size_t i = 0; i < signed_sizes.size(); ++i) job->sizes()[i] = signed_sizes[i].size;
  }
  if (!job->stopped()) {
    auto room = co_await run_blocking(job->step().workers, [&job] { return check_room(*job); });
    if (!room) co_return fail(std::move(room.error()));
    co_await run_loops(transfer_loop);
  }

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
