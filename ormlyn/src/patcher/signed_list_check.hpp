#pragma once
// Signed patch lists on the launcher's side: which mirror's signed list is taken (a
// valid document signed by a configured key, not expired, its sequence not below the
// highest this client accepted), and keeping that sequence once an update from it
// ended well.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "kolvex/signing_key.hpp"
#include "kolvex/thor/signed_patch_list.hpp"
#include "net/http_limits.hpp"
#include "patcher/patching_job.hpp"
#include "patcher/retry.hpp"

namespace ormlyn::patcher {

// What each mirror's signed list is checked against during one update.
struct SignedListPolicy {
  std::vector<kolvex::PublicKey> keys;
  std::optional<std::uint64_t> accepted_sequence;  // none accepted yet
  std::filesystem::path sequence_file;             // where the accepted sequence is kept
};

// The job's policy, or nullopt when no signing key is configured. Reads the accepted
// sequence; a damaged sequence file fails the update.
[[nodiscard]] Result<std::optional<SignedListPolicy>> signed_list_policy(const PatchingJob& job);

// The document's list when it passes every check, else why not: the document's own
// fault, "signed by an unknown key", "signature does not match", "expired on ...",
// "sequence 41 is older than 42 already accepted".
[[nodiscard]] Result<kolvex::SignedPatchList> check_signed_list(
    std::string_view document, const SignedListPolicy& policy,
    std::chrono::system_clock::time_point now);

// GETs the list's address plus ".signed" (retried after transient failures as
// `retry` says) and checks what it gets. A document that cannot be fetched fails
// with the context "Failed to fetch the signed patch list" over a reason naming its
// address; one that fails its checks with "Refused the signed patch list".
asio::awaitable<Result<kolvex::SignedPatchList>> fetch_signed_patch_list(
    std::string_view plist_url, const SignedListPolicy& policy, const HttpLimits& limits,
    const RetryPolicy& retry = single_attempt);

// The records as the list gives them, ordered by index (equal indexes keep their order).
std::vector<kolvex::ThorPatchInfo> records_of(const kolvex::SignedPatchList& list);

// Stores the list's sequence as the accepted one, unless a higher one is stored.
[[nodiscard]] Result<void> keep_accepted_sequence(const SignedListPolicy& policy,
                                                  const kolvex::SignedPatchList& list);

}  // namespace ormlyn::patcher
