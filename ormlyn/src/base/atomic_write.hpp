#pragma once
// Replacing a small state file (the patcher cache, the accepted sequence) so that a
// kill or a power cut at any moment leaves the old content or the new one whole,
// never an empty or half-written file.

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace ormlyn::patcher {

// How far a replacement goes before it returns.
enum class Durability {
  Synced,   // on storage: a power cut afterwards keeps the new content
  Renamed,  // in place for every reader; a power cut may leave either content, or none
};

// Writes `content` to a work file beside `path` (its name with ".new" appended) and
// renames it over `path`; Synced syncs the work file before and the folder after. Whatever a run
// that ended on the way left under the work file's name (a file, a link, a folder) is removed
// first; a link in `path`'s place is replaced, never written through. The work file is gone again
// when this fails.
[[nodiscard]] Result<void> write_file_atomically(const std::filesystem::path& path,
                                                 std::string_view content,
                                                 Durability durability = Durability::Synced);

}  // namespace ormlyn::patcher
