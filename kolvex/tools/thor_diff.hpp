#pragma once
// `kolvex thor diff`: a patch that turns one version of a client's content into
// another, made from the two versions.

#include <expected>
#include <filesystem>
#include <string>

namespace kolvex::tool {

struct DiffOptions {
  std::filesystem::path old_path;
  std::filesystem::path new_path;
  std::filesystem::path patch;
  std::string target;      // the archive the patch merges into; empty: NEW's file name
  bool integrity = false;  // list the CRC-32 of every carried file in "data.integrity"
};

// Both write the patch into `work`, the file that becomes options.patch once complete;
// neither takes the patch or the work file for an input.

// OLD and NEW are GRF archives; the patch merges into the target archive. It carries
// NEW's stored bytes of every entry whose content differs from OLD's or that OLD
// lacks, and removes what NEW lacks. Entries are read one at a time, so memory
// follows the tables, not the archives. The error names the archive and entry.
[[nodiscard]] std::expected<void, std::string> diff_archives(const DiffOptions& options,
                                                             const std::filesystem::path& work);

// OLD and NEW are client directories; the patch is written into the client directory.
// Only regular files and directories are accepted: links and special files are refused.
[[nodiscard]] std::expected<void, std::string> diff_directories(const DiffOptions& options,
                                                                const std::filesystem::path& work);

}  // namespace kolvex::tool
