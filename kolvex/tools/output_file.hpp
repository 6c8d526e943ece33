#pragma once
// How the tool writes what it makes (archives, patches, patch lists): readers of the
// output path see the old file or the complete new one, never a part.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace kolvex::tool {

// Fills the work file whose path it is given; the error names what failed.
using WriteWorkFile =
    std::function<std::expected<void, std::string>(const std::filesystem::path& work)>;

// `write` fills a new work file beside `path` (named ".NAME.XXXXXX", so that a listing
// of the folder does not show it), which is then synced and renamed over `path`, and the
// folder synced. The new file keeps the permission bits of the file it replaces; a new
// one gets 0666 before the file-creation mask. A link at `path` is replaced, never
// written through. On any failure the work file is removed and `path` is left as it
// was. Errors name the file.
[[nodiscard]] std::expected<void, std::string> write_through_work_file(
    const std::filesystem::path& path, const WriteWorkFile& write);

}  // namespace kolvex::tool
