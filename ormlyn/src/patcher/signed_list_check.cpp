/*
 * Builds one update's signing policy from the configured keys and the stored accepted sequence,
 * then fetches and checks each mirror's signed list against it. Because keep_accepted_sequence
 * only ever raises the stored value, the sequence floor that check_signed_list enforces never
 * moves backward.
 */
#include "patcher/signed_list_check.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "patcher/accepted_sequence.hpp"
#include "patcher/server_selection.hpp"

namespace ormlyn::patcher {
namespace {

constexpr const char* refused = "Refused the signed patch list";

}  // namespace

Result<std::optional<SignedListPolicy>> signed_list_policy(const PatchingJob& job) {
  const auto& keys = job.configuration.patching.signing_keys;
  // Without keys the sequence file is never read, so a setup without signing cannot fail on it.
  if (keys.empty()) return std::nullopt;
  auto path = job.patcher_file("sequence");
  if (!path) return fail(path.error().context("Failed to resolve patcher name"));
  auto accepted = read_accepted_sequence(*path);
  if (!accepted) return fail(std::move(accepted.error()));
  return SignedListPolicy{keys, *accepted, std::move(*path)};
}

Result<kolvex::SignedPatchList> check_signed_list(std::string_view document,
                                                  const SignedListPolicy& policy,
                                                  std::chrono::system_clock::time_point now) {
  // The checks run in this order: parse, then the signature against the configured keys, then
  // expiry at `now`, then the sequence floor. The first failing check is the one reported.
  auto parsed = kolvex::parse_signed_patch_list(document);
  if (!parsed) return fail(Error(parsed.error()).context("invalid document"));
  auto list = kolvex::verify_signed_patch_list(*parsed, policy.keys);
  if (!list) return fail(list.error());
  if (auto expired = kolvex::expiry_fault(*list, now)) return fail(*expired);
  // Only strictly older lists are refused: with 42 accepted, a list at 42 passes and one at 41
  // fails. With nothing accepted yet, any sequence passes.
  if (policy.accepted_sequence && list->sequence < *policy.accepted_sequence) {
    return fail(fmt::format("sequence {} is older than {} already accepted", list->sequence,
                            *policy.accepted_sequence));
  }
  return std::move(*list);
}

asio::awaitable<Result<kolvex::SignedPatchList>> fetch_signed_patch_list(
    std::string_view plist_url, const SignedListPolicy& policy, const HttpLimits& limits,
    const RetryPolicy& retry) {
  // The suffix is appended to the raw text before parsing, so an address that fails to parse is
  // reported here rather than during the fetch.
  auto url = Url::parse(std::string(plist_url) + std::string(kolvex::signed_list_suffix));
  if (!url) co_return fail(std::move(url.error()).context("Failed to parse 'plist_url'"));
  auto body = co_await fetch_list_body(*url, limits, retry);
  if (!body) {
    // The reason names the address.
    co_return fail(std::move(body.error()).context("Failed to fetch the signed patch list"));
  }
  auto list = check_signed_list(body->bytes, policy, std::chrono::system_clock::now());
  if (!list) co_return fail(std::move(list.error()).context(refused));
  co_return std::move(*list);
}

std::vector<kolvex::ThorPatchInfo> records_of(const kolvex::SignedPatchList& list) {
  std::vector<kolvex::ThorPatchInfo> records;
  records.reserve(list.patches.size());
  for (const auto& patch : list.patches) records.push_back(patch.info());
  // The sort is stable so that records sharing an index keep the order the list gives them.
  std::ranges::stable_sort(records, {}, &kolvex::ThorPatchInfo::index);
  return records;
}

Result<void> keep_accepted_sequence(const SignedListPolicy& policy,
                                    const kolvex::SignedPatchList& list) {
  // A stored value equal or higher skips the write: with 42 stored, a list at 42 writes nothing
  // while a list at 43 stores 43.
  if (policy.accepted_sequence && *policy.accepted_sequence >= list.sequence) return {};
  return write_accepted_sequence(policy.sequence_file, list.sequence);
}

}  // namespace ormlyn::patcher
