#include "patcher/server_selection.hpp"

#include <fmt/format.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "net/http_client.hpp"
#include "net/text_decoding.hpp"
#include "patcher/cancellation.hpp"
#include "patcher/signed_list_check.hpp"

namespace ormlyn::patcher {

namespace {

bool canceled(const asio::cancellation_state& state) {
  return state.cancelled() != asio::cancellation_type::none;
}

// The selection's walk; the race against the queue is select_patch_server's.
asio::awaitable<Result<PatchSource>> walk_patch_servers(std::span<const PatchServerInfo> servers,
                                                        const std::optional<std::string>& preferred,
                                                        CommandReceiver& receiver,
                                                        const HttpLimits& limits,
                                                        const SignedListPolicy* signing) {
  if (preferred) {
    for (const auto& server : servers) {
      if (server.name != *preferred) continue;
      if (auto source = co_await probe_patch_server(server, limits, signing)) co_return source;
      break;
    }
  }
  // Why each server was passed over, for the final error: the player and the
  // operator must see what failed (an error status, a broken body, a dead mirror).
  std::string reasons;
  for (const auto& server : servers) {
    // A probe stopped by a lost race fails like any other: no further probe starts.
    if (canceled(co_await asio::this_coro::cancellation_state)) co_return fail(canceled_message);
    switch (process_incoming_commands(receiver)) {
      case IncomingCommands::CancelRequested: co_return fail(canceled_message);
      case IncomingCommands::ChannelClosed: co_return fail(channel_closed_message);
      case IncomingCommands::GoOn: break;
    }
    auto source = co_await probe_patch_server(server, limits, signing);
    if (source) co_return source;
    if (!reasons.empty()) reasons += "; ";
    reasons += fmt::format("'{}': {}", server.name, source.error().joined());
  }
  if (reasons.empty()) reasons = "no patch server is configured";
  co_return fail(Error("None of the patch servers are available at the moment", Error(reasons)));
}

}  // namespace

asio::awaitable<Result<ListBody>> fetch_list_body(const Url& plist_url, const HttpLimits& limits) {
  const auto get_failed = [](Error e) { return fail(std::move(e).context("Failed to GET URL")); };
  auto client = HttpClient::create(co_await asio::this_coro::executor);
  if (!client) co_return get_failed(std::move(client.error()));
  auto transfer = HttpTransfer::create(HttpMethod::Get, plist_url, limits);
  if (!transfer) co_return get_failed(std::move(transfer.error()));
  if (auto added = (*transfer)->add_header("Accept: */*"); !added) {
    co_return get_failed(std::move(added.error()));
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
  // A redirect status here is the last of too many redirects, not the server's answer.
  const bool redirected = status >= 300 && status <= 399;
  if (code != CURLE_OK && (status == 0 || redirected)) {
    co_return get_failed(Error(t.error_message(code)));
  }
  if (!is_success(status)) {
    co_return fail(Error("Patch list file not found on the remote server",
                         Error(fmt::format("HTTP status {}", status))));
  }
  if (too_large) {
    co_return fail(Error(fmt::format("the patch list exceeds {} bytes", max_patch_list_size))
                       .context("Invalid responde body"));
  }
  if (code != CURLE_OK)
    co_return fail(Error(t.error_message(code)).context("Invalid responde body"));
  co_return ListBody{std::move(body), charset_parameter(t.content_type()).value_or("")};
}

asio::awaitable<Result<std::vector<kolvex::ThorPatchInfo>>> fetch_patch_list(
    const Url& plist_url, const HttpLimits& limits) {
  auto body = co_await fetch_list_body(plist_url, limits);
  if (!body) co_return fail(std::move(body.error()));
  co_return kolvex::read_patch_list(body->bytes, body->charset);
}

asio::awaitable<Result<PatchSource>> probe_patch_server(const PatchServerInfo& server,
                                                        const HttpLimits& limits,
                                                        const SignedListPolicy* signing) {
  auto plist_url = Url::parse(server.plist_url);
  if (!plist_url) co_return fail("Failed to parse 'plist_url'");
  auto patch_url = Url::parse(server.patch_url);
  if (!patch_url) co_return fail("Failed to parse 'patch_url'");

  // With signing keys the signed list stands in for the list: its records are used.
  std::optional<kolvex::SignedPatchList> signed_list;
  Result<std::vector<kolvex::ThorPatchInfo>> list;
  if (signing) {
    auto checked = co_await fetch_signed_patch_list(server.plist_url, *signing, limits);
    if (!checked) co_return fail(std::move(checked.error()));
    list = records_of(*checked);
    signed_list = std::move(*checked);
  } else {
    list = co_await fetch_patch_list(*plist_url, limits);
  }
  if (!list) co_return fail(std::move(list.error()).context("Failed to retrieve the patch list"));

  if (!list->empty()) {
    auto first = patch_url->join(list->front().file_name);
    if (!first) co_return fail(std::move(first.error()));
    const auto head_failed = [](Error e) {
      return fail(std::move(e).context("Failed to HEAD URL"));
    };
    auto client = HttpClient::create(co_await asio::this_coro::executor);
    if (!client) co_return head_failed(std::move(client.error()));
    auto transfer = HttpTransfer::create(HttpMethod::Head, *first, limits);
    if (!transfer) co_return head_failed(std::move(transfer.error()));
    const CURLcode code = co_await (*client)->async_perform(**transfer, asio::use_awaitable);
    if (code != CURLE_OK) co_return head_failed(Error((*transfer)->error_message(code)));
    const long status = (*transfer)->status();
    if (status >= 400 && status <= 599) {
      co_return fail(fmt::format("HTTP status {} for url ({})", status, first->str()));
    }
  }
  co_return PatchSource{std::move(*list), std::move(*patch_url), std::move(signed_list)};
}

asio::awaitable<Result<PatchSource>> select_patch_server(
    std::span<const PatchServerInfo> servers, const std::optional<std::string>& preferred,
    CommandReceiver& receiver, const HttpLimits& limits, const SignedListPolicy* signing) {
  using namespace asio::experimental::awaitable_operators;
  auto outcome = co_await (wait_for_cancel_command(receiver) ||
                           walk_patch_servers(servers, preferred, receiver, limits, signing));
  if (outcome.index() == 1) co_return std::move(std::get<1>(outcome));
  const StepError& stopped = std::get<0>(outcome);
  co_return fail(stopped.kind == StepError::Kind::Canceled ? canceled_message : stopped.message);
}

}  // namespace ormlyn::patcher
