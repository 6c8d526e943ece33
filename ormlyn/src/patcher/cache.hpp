#pragma once
// The patcher cache: a small JSON file beside the client naming the last patch an
// update applied, so the next update fetches only newer ones.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "kolvex/thor/patch_list.hpp"

namespace ormlyn::patcher {

struct PatcherCache {
  std::uint64_t last_patch_index = 0;
  bool operator==(const PatcherCache&) const = default;
};

// Reads the document leniently: whitespace anywhere JSON allows it, unknown members
// skipped whatever their value, and a one-element array [index] accepted. A missing
// or repeated "last_patch_index", a value that is not an unsigned 64-bit integer,
// or any syntax error fails.
[[nodiscard]] Result<PatcherCache> patcher_cache_from_json(std::string_view text);
// Exactly {"last_patch_index":N}: no spaces, no line break.
std::string patcher_cache_to_json(const PatcherCache& cache);

// Errors carry the context "Failed to deserialize patcher cache" or "Failed to
// serialize patcher cache"; the update drops them.
[[nodiscard]] Result<PatcherCache> read_patcher_cache(const std::filesystem::path& path);
// Replaces the file atomically (write_file_atomically; 0666 before the umask).
[[nodiscard]] Result<void> write_patcher_cache(const std::filesystem::path& path,
                                               const PatcherCache& cache);

// The patches still to apply: those after the cached index when the list holds that
// index, otherwise the whole list.
std::vector<kolvex::ThorPatchInfo> drop_applied_patches(std::vector<kolvex::ThorPatchInfo> list,
                                                        const PatcherCache& cache);

// The cache as an update reads it: nothing for a missing, unreadable or malformed
// file. Something other than a regular file in its place (a folder, a FIFO) fails as
// pending_patches says.
[[nodiscard]] Result<std::optional<PatcherCache>> read_update_cache(
    const std::filesystem::path& path);

// The update's use of the above: the list filtered by the cache at `path`; a missing,
// unreadable or malformed cache keeps the whole list. Something other than a regular
// file in the cache's place (a folder, a FIFO) fails with "Failed to read the patcher
// cache": it would otherwise stall the update, or make every update fetch and apply
// the whole list again without a word.
[[nodiscard]] Result<std::vector<kolvex::ThorPatchInfo>> pending_patches(
    const std::filesystem::path& path, std::vector<kolvex::ThorPatchInfo> list);

}  // namespace ormlyn::patcher
