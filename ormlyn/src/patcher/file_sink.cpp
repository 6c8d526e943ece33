#include "patcher/file_sink.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <asio/post.hpp>
#include <charconv>
#include <chrono>
#include <span>

namespace ormlyn::patcher {
namespace {

// Body bytes gathered before a worker writes them.
constexpr std::size_t write_buffer_size = 256 * 1024;
// How long received bytes wait for more before an idle writer takes them: on a slow
// link a buffer would take long to fill, and a process killed meanwhile would lose
// what it held. A fast link fills it sooner.
constexpr auto max_hold = std::chrono::milliseconds(5);
// While a write runs, the next buffer may grow to twice the write size: a writer that
// falls behind gets larger writes. Then the transfer stops reading until the write
// returns. A transfer thus holds at most two buffers of twice the write size and one
// read.

std::string download_failed(const std::string& name) {
  return fmt::format("Failed to download file '{}'", name);
}

std::span<const std::uint8_t> as_bytes(const std::vector<char>& buffer) {
  return {reinterpret_cast<const std::uint8_t*>(buffer.data()), buffer.size()};
}

// The version of the file a response carries, as If-Range takes it back: a strong
// ETag, or else the Last-Modified date. Empty when there is neither, or when it could
// not be sent back as a header line.
std::string strong_validator(const HttpTransfer& transfer) {
  auto tag = transfer.response_header("ETag");
  std::string validator =
      tag && tag->starts_with('"') ? *tag : transfer.response_header("Last-Modified").value_or("");
  return is_validator_text(validator) ? validator : std::string();
}

// The first byte position of a "bytes first-last/length" value.
std::optional<std::uint64_t> range_start(const std::optional<std::string>& value) {
  if (!value || !value->starts_with("bytes ")) return std::nullopt;
  std::uint64_t first = 0;
  const char* begin = value->data() + 6;
  const auto [end, error] = std::from_chars(begin, value->data() + value->size(), first);
  if (error != std::errc() || end == begin || *end != '-') return std::nullopt;
  return first;
}

}  // namespace

FileSink::FileSink(Job& job, DownloadFile file, std::string name, WriteBuffers& buffers,
                   ContentCheck* check)
    : job_(job),
      file_(std::move(file)),
      name_(std::move(name)),
      filling_(buffers.filling),
      in_flight_(buffers.in_flight),
      offset_(file_.resume_from()),
      asked_offset_(file_.resume_from()),
      stored_validator_(file_.validator()),
      claimed_end_(file_.found_size()),
      hold_timer_(job.client().executor()),
      check_(check) {
  filling_.clear();
}

BodyAction FileSink::accept(std::string_view chunk) {
  if (error_ || reply() == Reply::Refused) return BodyAction::Abort;
  const std::uint64_t start = reply_ == Reply::Rest ? asked_offset_ : 0;
  if (received_ == 0) {
    // The room for what the response announced is claimed before its first byte is
    // written; a body without a length claims as it comes.
    const auto length = transfer_->content_length();
    unannounced_ = length < 0;
    if (!unannounced_ && !claim_up_to(start + static_cast<std::uint64_t>(length), true)) {
      return BodyAction::Abort;
    }
  }
  received_ += chunk.size();
  const std::uint64_t file_length = start + received_;
  if (check_ && !check_->fits(file_length)) {
    // A mirror sending more than the signed size is stopped before it fills the disk.
    content_refused_ = true;
    error_ = check_->too_large();
    return BodyAction::Abort;
  }
  if (unannounced_ && !claim_up_to(file_length, false)) return BodyAction::Abort;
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
  if (filling_.capacity() < most) filling_.reserve(std::max(most, filling_.size() + chunk.size()));
  filling_.insert(filling_.end(), chunk.begin(), chunk.end());
  if (writing_ && !paused_ && filling_.size() >= 2 * buffer_size_) {
    paused_ = true;
    return BodyAction::Pause;
  }
  if (!writing_ && !hold_armed_) hold();
  return BodyAction::Consumed;
}

bool FileSink::claim_up_to(std::uint64_t end, bool announced) {
  if (end <= claimed_end_) return true;
  auto claimed = job_.claim(end - claimed_end_, announced);
  claimed_end_ = end;
  if (claimed) return true;
  out_of_room_ = true;
  error_ = std::move(claimed.error());
  return false;
}

void FileSink::close() {
  closed_ = true;
  hold_timer_.cancel();
}

// A whole body makes the file start again and records the version the server names.
Reply FileSink::reply() {
  if (reply_) return *reply_;
  const long status = transfer_->status();
  if (status == 200) {
    reply_ = Reply::Whole;
    offset_ = 0;
    validator_ = strong_validator(*transfer_);
  } else if (status == 206 && asked_offset_ > 0 &&
             range_start(transfer_->response_header("Content-Range")) == asked_offset_ &&
             strong_validator(*transfer_) == stored_validator_) {
    // Only the version the file holds may continue it: a server that ignores If-Range
    // would otherwise append another version's bytes.
    reply_ = Reply::Rest;
  } else {
    reply_ = Reply::Refused;  // an error page, or bytes for another place or version
  }
  return *reply_;
}

Result<void> FileSink::finish() {
  DownloadFile file = std::move(file_);
  if (reply_ == Reply::Refused || !reply_) return {};
  if (auto stored = store(file, offset_, filling_); !stored) return stored;
  return {};
}

// The one place downloaded bytes go to the file, in file order.
Result<void> FileSink::store(DownloadFile& file, std::uint64_t at, const std::vector<char>& bytes) {
  if (reply_ == Reply::Whole && !restarted_) {
    restarted_ = true;
    if (auto restarted = file.restart(validator_); !restarted) {
      return fail(std::move(restarted.error()).context(download_failed(name_)));
    }
  }
  if (check_ && reply_ == Reply::Rest && !hashed_earlier_bytes_) {
    // The bytes of the earlier transfer come first in the hash.
    hashed_earlier_bytes_ = true;
    if (auto fed = check_->feed_existing(file.file(), asked_offset_); !fed) {
      return fail(std::move(fed.error()).context(download_failed(name_)));
    }
  }
  if (auto written = file.file().write_all_at(at, as_bytes(bytes)); !written) {
    return fail(Error::from(written.error()).context(download_failed(name_)));
  }
  if (check_) check_->feed(as_bytes(bytes));
  return {};
}

// Bytes that wait in memory longer than max_hold go to an idle writer then: on a slow
// link the buffer would take long to fill.
void FileSink::hold() {
  hold_armed_ = true;
  hold_timer_.expires_after(max_hold);
  hold_timer_.async_wait([this, alive = std::weak_ptr<int>(lifetime_)](asio::error_code) {
    if (alive.expired()) return;
    hold_armed_ = false;
    if (!closed_ && !writing_ && !filling_.empty() && !job_.stopped()) submit();
  });
}

void FileSink::submit() {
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
    if (written) file_.file().start_write_back();
    asio::post(home, [this, written = std::move(written)] { on_written(written); });
  });
}

void FileSink::on_written(const Result<void>& written) {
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

}  // namespace ormlyn::patcher
