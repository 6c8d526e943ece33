#include "patcher/mirror_walk.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "patcher/blocking.hpp"
#include "patcher/download_folder.hpp"
#include "patcher/patch_fetch.hpp"

namespace ormlyn::patcher {
namespace {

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

}  // namespace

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
    co_return fail(Error(reasons).context(fmt::format("Failed to download file '{}'", name)));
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

}  // namespace ormlyn::patcher
