#pragma once
// Choosing a patch server: the preferred one first, the others each a few seconds
// later unless the ones before have failed by then, and the first whose patch list
// downloads, whose patch directory answers for the first listed patch and whose list
// is not behind the client. The others that answered stay mirrors for the update.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "config/configuration.hpp"
#include "kolvex/thor/patch_list.hpp"
#include "kolvex/thor/signed_patch_list.hpp"
#include "net/http_limits.hpp"
#include "net/url.hpp"
#include "patcher/command_queue.hpp"
#include "patcher/download.hpp"

namespace ormlyn::patcher {

struct SignedListPolicy;  // signed_list_check.hpp

// A usable server's patch list (ordered by index) and its parsed patch URL, and the
// servers the patches may come from: that one first, then the others usable for
// this update in order of preference. With signing keys, the checked signed list the
// records came from.
struct PatchSource {
  std::vector<kolvex::ThorPatchInfo> patch_list;
  Url patch_url;
  std::vector<Mirror> mirrors;
  std::optional<kolvex::SignedPatchList> signed_list;
};

// A patch list's bytes as the server sent them and the charset it named ("" for none).
struct ListBody {
  std::string bytes;
  std::string charset;
};

// A patch list larger than this is refused rather than held in memory.
inline constexpr std::size_t max_patch_list_size = 64 * 1024 * 1024;

// GETs a list with "Accept: */*": the body of a 2xx answer, at most
// max_patch_list_size bytes, within two minutes at most. A transient failure (the
// connection, 408, 429, 5xx) is asked again as `retry` says. Runs on the calling
// coroutine's executor with a client of its own. Messages name the address, without
// its user name or password.
asio::awaitable<Result<ListBody>> fetch_list_body(const Url& plist_url, const HttpLimits& limits,
                                                  const RetryPolicy& retry = single_attempt);

// GETs the list with "Accept: */*" and parses its text, decoded by the response's
// charset or byte-order mark. A text that holds lines but no patch record (an HTML,
// login or error page) is an error; an empty text, or one of remarks only, is an
// empty list. Runs on the calling coroutine's executor with a client of its own.
asio::awaitable<Result<std::vector<kolvex::ThorPatchInfo>>> fetch_patch_list(
    const Url& plist_url, const HttpLimits& limits, const RetryPolicy& retry = single_attempt);

// Fetches the server's list and, when it is not empty, HEADs the first patch, each
// retried after transient failures as `timings` say. With `signing` the signed list
// is fetched and checked instead of the list. A server whose list came but which says
// it does not have the first patch (404, 410) names that patch in `missing_patch`.
asio::awaitable<Result<PatchSource>> probe_patch_server(const PatchServerInfo& server,
                                                        const UpdateTimings& timings,
                                                        const SignedListPolicy* signing = nullptr,
                                                        std::string* missing_patch = nullptr);

// The preferred server (by exact name), then every other server in order, each
// probed once, with a check of the commands before each probe. A probe starts when
// the one before it has failed, or `stagger` after it started, so a server that
// does not answer holds up the others only that long. The first usable server to
// answer is chosen, unless the client's `last_applied` patch index is known and its
// list lacks it while another server's list might hold it: such a server is behind
// the others and used only when no list holds that index (a renumbered list then
// applies whole, unless it is signed: see below). The outcome is the chosen server, "Patching was
// canceled", "Channel was closed", "No patch server has the patch '<name>'" when every server
// answered with its list but not with its first patch, or "None of the patch servers are
// available at the moment", over each server's reason. The whole selection is raced against the
// command queue: a cancel ends it at once, the requests in flight included, while StartUpdate and
// ManualPatch are dropped. With `signing`, each server's signed list is fetched and checked in
// place of its list, and a signed list that lacks the client's last applied index is never applied
// whole. A probe starts `timings`' server_stagger after the one before it.
asio::awaitable<Result<PatchSource>> select_patch_server(
    std::span<const PatchServerInfo> servers, const std::optional<std::string>& preferred,
    CommandReceiver& receiver, const UpdateTimings& timings,
    std::optional<std::uint64_t> last_applied = std::nullopt,
    const SignedListPolicy* signing = nullptr);

}  // namespace ormlyn::patcher
