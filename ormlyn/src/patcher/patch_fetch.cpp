#include "patcher/patch_fetch.hpp"

#include <fmt/format.h>

#include <asio/use_awaitable.hpp>
#include <vector>

#include "patcher/blocking.hpp"
#include "patcher/content_check.hpp"
#include "patcher/download_folder.hpp"
#include "patcher/retrying.hpp"

namespace ormlyn::patcher {
namespace {

// A file that is not the patch (not the one the signed patch list gives, or longer
// than announced): it goes, and the mirror that sent it is refused for the patch;
// another mirror may have the right one.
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

}  // namespace

asio::awaitable<Result<Attempt>> fetch_once(Job& job, HttpTransfer& transfer, WriteBuffers& buffers,
                                            const Url& url, const std::filesystem::path& path,
                                            const std::string& mirror, std::size_t position) {
  const std::string& name = job.step().patches[position].file_name;
  const auto failed = [&name](Error error) {
    return fail(std::move(error).context(fmt::format("Failed to download file '{}'", name)));
  };
  auto& workers = job.step().workers;
  auto file = co_await run_blocking(workers, [&path] { return DownloadFile::open(path); });
  if (!file) co_return fail(std::move(file.error()));

  if (auto pointed = transfer.set_url(url); !pointed) co_return failed(std::move(pointed.error()));
  const std::uint64_t from = file->resume_from();
  std::vector<std::string> headers;
  if (from > 0) headers.push_back("If-Range: " + file->validator());
  if (auto set = transfer.set_headers(headers); !set) co_return failed(std::move(set.error()));
  transfer.set_range_from(from);

  auto check = content_check(job.step(), position);
  FileSink sink(job, std::move(*file), name, buffers, check ? &*check : nullptr);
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
  if (sink.out_of_room() && sink.unannounced()) {
    // A body that came without a length and ran out of room: nothing worth keeping.
    co_await run_blocking(workers, [&path] {
      remove_downloaded_file(path);
      return true;
    });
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
    // A 2xx other than the whole file or the asked range of the same version.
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

}  // namespace ormlyn::patcher
