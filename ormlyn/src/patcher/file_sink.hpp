#pragma once
// The body of one transfer on its way to its download file. libcurl fills one buffer
// on the runtime's thread while a worker writes the other; when both are busy the
// transfer pauses until the write returns, so memory stays bounded however large the
// file. Every byte reaches the file through store(), in file order; with a signed
// patch list, the content check hashes the file from its first byte as it is written.

#include <asio/async_result.hpp>
#include <asio/steady_timer.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/completion.hpp"
#include "base/error.hpp"
#include "net/http_client.hpp"
#include "patcher/content_check.hpp"
#include "patcher/download_file.hpp"
#include "patcher/download_job.hpp"

namespace ormlyn::patcher {

// How much libcurl reads from a socket at once. Kept small because libcurl reads once
// more after a transfer pauses and copies that read aside until it resumes; a
// transfer whose writer falls behind pauses after most writes.
inline constexpr long receive_buffer_size = 32 * 1024;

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

// Lives on the runtime's thread for one transfer of one patch, and must outlive every
// write it started (async_idle).
class FileSink {
 public:
  // The request asks for `file`'s rest from file.resume_from() on.
  FileSink(Job& job, DownloadFile file, std::string name, WriteBuffers& buffers,
           ContentCheck* check);

  void attach(HttpTransfer& transfer) { transfer_ = &transfer; }

  // The body sink of the transfer.
  BodyAction accept(std::string_view chunk);

  // The transfer is over: no write starts any more but the last one (finish()).
  void close();

  // What the response is to this file, decided once at its first look.
  Reply reply();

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
  Result<void> finish();
  std::size_t pending_bytes() const { return filling_.size(); }

  const std::optional<Error>& error() const { return error_; }
  // The body is not the file the signed patch list gives.
  bool content_refused() const { return content_refused_; }
  // The folder has no room for what the response announced (or, without a length,
  // for what kept coming); the body then had no length of its own when `unannounced`.
  bool out_of_room() const { return out_of_room_; }
  bool unannounced() const { return unannounced_; }

 private:
  Result<void> store(DownloadFile& file, std::uint64_t at, const std::vector<char>& bytes);
  // Claims the folder's room for the file's length up to `end`.
  bool claim_up_to(std::uint64_t end, bool announced);
  void hold();
  void submit();
  void on_written(const Result<void>& written);

  Job& job_;
  DownloadFile file_;
  std::string name_;
  HttpTransfer* transfer_ = nullptr;
  std::vector<char>& filling_;
  std::vector<char>& in_flight_;  // owned by the worker while writing_
  std::uint64_t offset_ = 0;      // file offset of filling_
  const std::uint64_t asked_offset_;
  // A copy: a worker may be restarting the file, and its version, meanwhile.
  const std::string stored_validator_;
  std::uint64_t claimed_end_;    // the file's length the folder's room is claimed for
  std::size_t buffer_size_ = 0;  // chosen at the first chunk
  asio::steady_timer hold_timer_;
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
  bool out_of_room_ = false;
  bool unannounced_ = false;
  std::optional<Error> error_;
  std::function<void()> on_idle_;
  // Expires with the sink, so a timer handler still queued can tell.
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace ormlyn::patcher
