#pragma once
// Consecutive patches merged into one archive as one update: one table written, one
// sync. The archive ends up holding what installing them one after the other gives:
// of the entries naming one file, the last patch's stands (its file, or its removal).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "kolvex/seeded_hash.hpp"
#include "kolvex/thor/reader.hpp"

namespace ormlyn::patcher {

class PatchBatch {
 public:
  // The entries of one patch that no later patch of the batch names, in the order of
  // their data in the patch (removals first).
  using Standing = std::span<const kolvex::ThorFileEntry* const>;
  using Visit = std::function<Result<void>(const kolvex::ThorArchive&, Standing)>;

  PatchBatch();

  // Adds the next patch, checking its entries first (check_entries): a damaged patch is
  // refused before anything of the batch is written. The batch keeps the first patches
  // open, up to a share of the process's file descriptors, and opens the others again
  // from `path` when it is installed.
  [[nodiscard]] Result<void> add(const std::filesystem::path& path, kolvex::ThorArchive patch);
  // Adds a patch the caller keeps open while the batch lives.
  [[nodiscard]] Result<void> add(const kolvex::ThorArchive& patch);

  std::size_t size() const noexcept { return members_.size(); }
  // The stored bytes of every file of every patch: at most what the batch writes.
  std::uint64_t stored_bytes() const noexcept { return stored_bytes_; }
  // Whether any patch of the batch adds, replaces or removes `name`.
  bool names(std::string_view name) const;

  // Calls `visit` with each patch, in order, and its standing entries; stops at the
  // first failure.
  [[nodiscard]] Result<void> for_each_patch(const Visit& visit) const;

 private:
  struct Member {
    std::filesystem::path path;  // empty for a patch the caller keeps open
    std::optional<kolvex::ThorArchive> owned;
    const kolvex::ThorArchive* borrowed = nullptr;
  };

  [[nodiscard]] Result<void> add_member(Member&& member, const kolvex::ThorArchive& patch);

  std::vector<Member> members_;
  // Every name the batch touches: the member whose entry for it stands.
  kolvex::NameMap<std::size_t> last_member_;
  std::uint64_t stored_bytes_ = 0;
  std::size_t kept_open_;
};

}  // namespace ormlyn::patcher
