#pragma once
// Choosing a patch server: the first one, the preferred one first, whose patch list
// downloads and whose patch directory answers for the first listed patch.

#include <asio/awaitable.hpp>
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

namespace ormlyn::patcher {

struct SignedListPolicy;  // signed_list_check.hpp

// A usable server's patch list (ordered by index) and its parsed patch URL; with
// signing keys, the checked signed list the records came from.
struct PatchSource {
  std::vector<kolvex::ThorPatchInfo> patch_list;
  Url patch_url;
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
// max_patch_list_size bytes. Runs on the calling coroutine's executor with a client of
// its own.
asio::awaitable<Result<ListBody>> fetch_list_body(const Url& plist_url, const HttpLimits& limits);

// GETs the list with "Accept: */*" and parses its text, decoded by the response's
// charset or byte-order mark. Runs on the calling coroutine's executor with a client
// of its own.
asio::awaitable<Result<std::vector<kolvex::ThorPatchInfo>>> fetch_patch_list(
    const Url& plist_url, const HttpLimits& limits);

// Fetches the server's list and, when it is not empty, HEADs the first patch. With
// `signing` the signed list is fetched and checked instead of the list.
asio::awaitable<Result<PatchSource>> probe_patch_server(const PatchServerInfo& server,
                                                        const HttpLimits& limits,
                                                        const SignedListPolicy* signing = nullptr);

// The preferred server (by exact name), then every server in order with a check
// before each probe. Failures of single probes are dropped; the outcome is the first
// usable server, "Patching was canceled", "Channel was closed" or "None of the patch
// servers are available at the moment". The whole selection is raced against the
// command queue: a cancel ends it at once, the request in flight included, while
// StartUpdate and ManualPatch are dropped.
asio::awaitable<Result<PatchSource>> select_patch_server(
    std::span<const PatchServerInfo> servers, const std::optional<std::string>& preferred,
    CommandReceiver& receiver, const HttpLimits& limits, const SignedListPolicy* signing = nullptr);

}  // namespace ormlyn::patcher
