#include "patcher/server_selection.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <random>

#include "kolvex/text_encoding.hpp"
#include "net/http_client.hpp"
#include "net/text_decoding.hpp"
#include "patcher/cancellation.hpp"
#include "patcher/retrying.hpp"
#include "patcher/signed_list_check.hpp"

namespace ormlyn::patcher {

namespace {

bool canceled(const asio::cancellation_state& state) {
  return state.cancelled() != asio::cancellation_type::none;
}

// One server's probe within a selection.
struct Probe {
  enum class State { Waiting, Running, Failed, Usable } state = State::Waiting;
  std::optional<PatchSource> source;
  std::string reason;         // of a failure
  std::string missing_patch;  // the listed patch the server said it does not have
  asio::cancellation_signal cancel;
};

// What the probes of one selection share with the walk. Probes may end after the walk
// (a cancelled request still completes), so they hold it too.
struct Selection {
  Selection(asio::any_io_executor executor, std::size_t servers,
            std::optional<SignedListPolicy> signing)
      : probes(servers), wake(executor), signing(std::move(signing)) {}
  std::vector<Probe> probes;
  asio::steady_timer wake;  // the walk's wait, cut short when a probe ends
  std::optional<SignedListPolicy> signing;
};

asio::awaitable<void> run_probe(std::shared_ptr<Selection> selection, std::size_t i,
                                PatchServerInfo server, UpdateTimings timings) {
  auto& probe = selection->probes[i];
  const SignedListPolicy* signing = selection->signing ? &*selection->signing : nullptr;
  auto source = co_await probe_patch_server(server, timings, signing, &probe.missing_patch);
  if (source) {
    probe.state = Probe::State::Usable;
    probe.source = std::move(*source);
  } else {
    probe.state = Probe::State::Failed;
    probe.reason = source.error().joined();
  }
  selection->wake.cancel();
}

bool holds_index(const std::vector<kolvex::ThorPatchInfo>& list, std::uint64_t index) {
  return std::ranges::any_of(list, [index](const auto& patch) { return patch.index == index; });
}

// The chosen probe's source with every other server usable for the update as a
// mirror: the ones whose lists agree with the chosen one's and those not heard
// from yet, in order of preference.
PatchSource with_mirrors(Selection& selection, std::span<const PatchServerInfo* const> order,
                         std::size_t chosen, bool behind_ok,
                         std::optional<std::uint64_t> last_applied) {
  PatchSource source = std::move(*selection.probes[chosen].source);
  source.mirrors.push_back({order[chosen]->name, source.patch_url, source.patch_list});
  for (std::size_t i = 0; i < order.size(); ++i) {
    auto& probe = selection.probes[i];
    if (i == chosen || probe.state == Probe::State::Failed) continue;
    if (probe.state == Probe::State::Usable) {
      auto& other = *probe.source;
      if (!behind_ok && last_applied && !holds_index(other.patch_list, *last_applied)) continue;
      source.mirrors.push_back({order[i]->name, other.patch_url, std::move(other.patch_list)});
    } else if (auto url = Url::parse(order[i]->patch_url)) {
      source.mirrors.push_back({order[i]->name, std::move(*url), std::nullopt});
    }
  }
  return source;
}

// The selection's walk; the race against the queue is select_patch_server's.
asio::awaitable<Result<PatchSource>> walk_patch_servers(std::span<const PatchServerInfo> servers,
                                                        const std::optional<std::string>& preferred,
                                                        CommandReceiver& receiver,
                                                        const UpdateTimings& timings,
                                                        std::optional<std::uint64_t> last_applied,
                                                        const SignedListPolicy* signing) {
  const auto stagger = timings.server_stagger;
  // The preferred server first, then the others in order; none twice.
  std::vector<const PatchServerInfo*> order;
  const PatchServerInfo* first = nullptr;
  if (preferred) {
    for (const auto& server : servers) {
      if (server.name == *preferred) {
        first = &server;
        break;
      }
    }
  }
  if (first) order.push_back(first);
  for (const auto& server : servers) {
    if (&server != first) order.push_back(&server);
  }
  if (order.empty()) {
    co_return fail(Error("None of the patch servers are available at the moment",
                         Error("no patch server is configured")));
  }

  auto executor = co_await asio::this_coro::executor;
  // The probes hold a copy of the policy: a probe may end after the walk.
  auto selection = std::make_shared<Selection>(executor, order.size(),
                                               signing ? std::optional(*signing) : std::nullopt);
  // Whatever ends the walk, the probes still running end with it.
  struct StopProbes {
    Selection& selection;
    ~StopProbes() {
      for (auto& probe : selection.probes) {
        if (probe.state == Probe::State::Running) probe.cancel.emit(asio::cancellation_type::all);
      }
    }
  } stop_probes{*selection};

  std::size_t started = 0;
  auto last_start = std::chrono::steady_clock::now();
  const auto lagging = [&](std::size_t i) {
    return last_applied && !holds_index(selection->probes[i].source->patch_list, *last_applied);
  };
  for (;;) {
    // A usable server whose list holds the client's last patch (or any, when the
    // client has none) is the one; a lagging one waits for the others' answers.
    std::size_t running = 0;
    std::optional<std::size_t> behind;
    for (std::size_t i = 0; i < started; ++i) {
      const auto& probe = selection->probes[i];
      if (probe.state == Probe::State::Running) ++running;
      if (probe.state != Probe::State::Usable) continue;
      if (!lagging(i)) co_return with_mirrors(*selection, order, i, false, last_applied);
      if (!behind) behind = i;
    }
    const bool next_due =
        started < order.size() &&
        (running == 0 || std::chrono::steady_clock::now() >= last_start + stagger);
    if (next_due) {
      // The preferred server's probe starts without a check: the race covers it.
      if (started > 0 || !first) {
        switch (process_incoming_commands(receiver)) {
          case IncomingCommands::CancelRequested: co_return fail(canceled_message);
          case IncomingCommands::ChannelClosed: co_return fail(channel_closed_message);
          case IncomingCommands::GoOn: break;
        }
      }
      auto& probe = selection->probes[started];
      probe.state = Probe::State::Running;
      asio::co_spawn(executor, run_probe(selection, started, *order[started], timings),
                     asio::bind_cancellation_slot(probe.cancel.slot(), [](std::exception_ptr) {}));
      ++started;
      last_start = std::chrono::steady_clock::now();
      continue;
    }
    if (running == 0 && started == order.size()) {
      // No list holds the client's last patch: the list may have been renumbered,
      // and the first usable server's whole list applies. Not a signed one: that
      // would let a list older than what is installed take patches back.
      if (behind && !signing) {
        co_return with_mirrors(*selection, order, *behind, true, last_applied);
      }
      for (std::size_t i = 0; i < started; ++i) {
        auto& probe = selection->probes[i];
        if (probe.state != Probe::State::Usable) continue;
        probe.reason = fmt::format(
            "its signed patch list does not hold patch {}, the last one installed here "
            "(resetting the cache installs the whole list)",
            *last_applied);
      }
      break;
    }
    if (started < order.size()) {
      selection->wake.expires_at(last_start + stagger);
    } else {
      selection->wake.expires_at(asio::steady_timer::time_point::max());
    }
    asio::error_code ignored;
    co_await selection->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    if (canceled(co_await asio::this_coro::cancellation_state)) co_return fail(canceled_message);
  }
  // Why each server was passed over, for the final error: the player and the
  // operator must see what failed (an error status, a broken body, a dead mirror).
  std::string reasons;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (!reasons.empty()) reasons += "; ";
    reasons += fmt::format("'{}': {}", order[i]->name, selection->probes[i].reason);
  }
  // Servers that answered with their lists but not with the patch: the patch is
  // missing, not the servers.
  const auto& missing = selection->probes.front().missing_patch;
  if (!missing.empty() && std::ranges::all_of(selection->probes, [&](const Probe& probe) {
        return probe.missing_patch == missing;
      })) {
    co_return fail(
        Error(fmt::format("No patch server has the patch '{}'", missing), Error(reasons)));
  }
  co_return fail(Error("None of the patch servers are available at the moment", Error(reasons)));
}

}  // namespace

namespace {

// Lists, signed lists and the probe's HEAD are small: one that has not come within
// this is given up, however its bytes trickle.
constexpr std::chrono::milliseconds document_deadline = std::chrono::minutes(2);

HttpLimits document_limits(HttpLimits limits) {
  if (limits.deadline.count() == 0 || limits.deadline > document_deadline) {
    limits.deadline = document_deadline;
  }
  return limits;
}

asio::awaitable<Result<ListBody>> fetch_list_body_once(const Url& plist_url,
                                                       const HttpLimits& limits,
                                                       Transience& transience) {
  const auto get_failed = [&plist_url](std::string reason) {
    return fail(
        Error(fmt::format("{}: {}", plist_url.shown(), reason)).context("Failed to GET URL"));
  };
  auto client = HttpClient::create(co_await asio::this_coro::executor);
  if (!client) co_return get_failed(client.error().joined());
  auto transfer = HttpTransfer::create(HttpMethod::Get, plist_url, document_limits(limits));
  if (!transfer) co_return get_failed(transfer.error().joined());
  if (auto added = (*transfer)->add_header("Accept: */*"); !added) {
    co_return get_failed(added.error().joined());
  }

  std::string body;
  bool too_large = false;
  HttpTransfer& t = **transfer;
  t.set_body_sink([&](std::string_view chunk) {
    // An error page is not read; the status decides.
    if (!is_success(t.status())) return BodyAction::Abort;
    if (body.size() + chunk.size() > max_patch_list_size) {
      too_large = true;
      return BodyAction::Abort;
    }
    body.append(chunk);
    return BodyAction::Consumed;
  });
  const CURLcode code = co_await (*client)->async_perform(t, asio::use_awaitable);

  const long status = t.status();
  const auto invalid_body = [&plist_url](std::string reason) {
    return fail(
        Error(fmt::format("{}: {}", plist_url.shown(), reason)).context("Invalid response body"));
  };
  // A redirect status here is the last of too many redirects, not the server's answer.
  const bool redirected = status >= 300 && status <= 399;
  if (code != CURLE_OK && (status == 0 || redirected)) {
    transience.transient = is_transient_failure(code);
    co_return get_failed(t.error_message(code));
  }
  if (status == 404 || status == 410) {
    co_return fail(Error("Patch list file not found on the remote server",
                         Error(fmt::format("HTTP status {} from {}", status, plist_url.shown()))));
  }
  if (!is_success(status)) {
    transience.transient = is_transient_status(status);
    if (auto after = t.response_header("Retry-After")) {
      transience.retry_after = parse_retry_after(*after, std::chrono::system_clock::now());
    }
    co_return fail(fmt::format("HTTP {} from {}", status, plist_url.shown()));
  }
  if (too_large) {
    co_return invalid_body(fmt::format("the patch list exceeds {} bytes", max_patch_list_size));
  }
  if (code != CURLE_OK) {
    transience.transient = is_transient_failure(code);
    co_return invalid_body(t.error_message(code));
  }
  co_return ListBody{std::move(body), charset_parameter(t.content_type()).value_or("")};
}

}  // namespace

asio::awaitable<Result<ListBody>> fetch_list_body(const Url& plist_url, const HttpLimits& limits,
                                                  const RetryPolicy& retry) {
  return with_retries<ListBody>(retry, [&](Transience& transience) {
    return fetch_list_body_once(plist_url, limits, transience);
  });
}

asio::awaitable<Result<std::vector<kolvex::ThorPatchInfo>>> fetch_patch_list(
    const Url& plist_url, const HttpLimits& limits, const RetryPolicy& retry) {
  auto body = co_await fetch_list_body(plist_url, limits, retry);
  if (!body) co_return fail(std::move(body.error()));
  auto list = kolvex::read_patch_list(body->bytes, body->charset);
  if (list.empty() &&
      kolvex::patch_list_holds_text(kolvex::decode_text(body->bytes, body->charset).text)) {
    co_return fail(fmt::format(
        "The answer from {} holds no patch record (a web page in place of the patch list?)",
        plist_url.shown()));
  }
  co_return list;
}

namespace {

// HEADs the first patch of a list: whether the server's patch folder is there.
// `missing` tells whether the server said it does not have the patch.
asio::awaitable<Result<void>> head_patch_once(const Url& url, const HttpLimits& limits,
                                              Transience& transience, bool& missing) {
  const auto head_failed = [&url](std::string reason) {
    return fail(Error(fmt::format("{}: {}", url.shown(), reason)).context("Failed to HEAD URL"));
  };
  auto client = HttpClient::create(co_await asio::this_coro::executor);
  if (!client) co_return head_failed(client.error().joined());
  auto transfer = HttpTransfer::create(HttpMethod::Head, url, document_limits(limits));
  if (!transfer) co_return head_failed(transfer.error().joined());
  const CURLcode code = co_await (*client)->async_perform(**transfer, asio::use_awaitable);
  if (code != CURLE_OK) {
    transience.transient = is_transient_failure(code);
    co_return head_failed((*transfer)->error_message(code));
  }
  const long status = (*transfer)->status();
  if (status >= 400 && status <= 599) {
    transience.transient = is_transient_status(status);
    if (auto after = (*transfer)->response_header("Retry-After")) {
      transience.retry_after = parse_retry_after(*after, std::chrono::system_clock::now());
    }
    missing = status == 404 || status == 410;
    co_return fail(fmt::format("HTTP status {} for url ({})", status, url.shown()));
  }
  co_return Result<void>{};
}

}  // namespace

asio::awaitable<Result<PatchSource>> probe_patch_server(const PatchServerInfo& server,
                                                        const UpdateTimings& timings,
                                                        const SignedListPolicy* signing,
                                                        std::string* missing_patch) {
  auto plist_url = Url::parse(server.plist_url);
  if (!plist_url) co_return fail("Failed to parse 'plist_url'");
  auto patch_url = Url::parse(server.patch_url);
  if (!patch_url) co_return fail("Failed to parse 'patch_url'");
  const HttpLimits& limits = timings.http_limits;

  // With signing keys the signed list stands in for the list: its records are used.
  std::optional<kolvex::SignedPatchList> signed_list;
  Result<std::vector<kolvex::ThorPatchInfo>> list;
  if (signing) {
    auto checked =
        co_await fetch_signed_patch_list(server.plist_url, *signing, limits, timings.retry);
    if (!checked) co_return fail(std::move(checked.error()));
    list = records_of(*checked);
    signed_list = std::move(*checked);
  } else {
    list = co_await fetch_patch_list(*plist_url, limits, timings.retry);
  }
  if (!list) co_return fail(std::move(list.error()).context("Failed to retrieve the patch list"));

  if (!list->empty()) {
    auto first = patch_url->join(list->front().file_name);
    if (!first) co_return fail(std::move(first.error()));
    bool missing = false;
    auto headed = co_await with_retries<void>(timings.retry, [&](Transience& transience) {
      return head_patch_once(*first, limits, transience, missing);
    });
    if (!headed) {
      if (missing && missing_patch) *missing_patch = list->front().file_name;
      co_return fail(std::move(headed.error()));
    }
  }
  co_return PatchSource{std::move(*list), std::move(*patch_url), {}, std::move(signed_list)};
}

asio::awaitable<Result<PatchSource>> select_patch_server(
    std::span<const PatchServerInfo> servers, const std::optional<std::string>& preferred,
    CommandReceiver& receiver, const UpdateTimings& timings,
    std::optional<std::uint64_t> last_applied, const SignedListPolicy* signing) {
  using namespace asio::experimental::awaitable_operators;
  auto outcome =
      co_await (wait_for_cancel_command(receiver) ||
                walk_patch_servers(servers, preferred, receiver, timings, last_applied, signing));
  if (outcome.index() == 1) co_return std::move(std::get<1>(outcome));
  const StepError& stopped = std::get<0>(outcome);
  co_return fail(stopped.kind == StepError::Kind::Canceled ? canceled_message : stopped.message);
}

}  // namespace ormlyn::patcher
