#pragma once
// The client's download folder: where the patches of an update are kept until each
// is installed and recorded, so that a cancelled, failed or killed update goes on
// from what it had fetched. It is the launcher's name with the extension
// "downloads" in the client directory ("ormlyn.downloads"), written only under the
// update lock.

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "kolvex/thor/patch_list.hpp"

namespace ormlyn::patcher {

// Where a patch list file name is stored inside `directory`: the name taken
// relative, normalised. Names that would leave the directory (absolute, climbing
// out with "..") or name no file are refused.
[[nodiscard]] Result<std::filesystem::path> local_patch_path(const std::filesystem::path& directory,
                                                             const std::string& file_name);

// The file of each patch, by list position: local_patch_path, with the position
// appended for a patch whose name an earlier one of the list already uses.
std::vector<Result<std::filesystem::path>> local_patch_paths(
    const std::filesystem::path& directory, const std::vector<kolvex::ThorPatchInfo>& patches);

// The file beside a downloaded patch that names the version of it on the server.
std::filesystem::path validator_path(const std::filesystem::path& patch_file);

// Removes a downloaded patch and the version recorded beside it. A failure is
// ignored: the next update removes what is left.
void remove_downloaded_file(const std::filesystem::path& patch_file);

// Removes from `directory` whatever the `pending` patches do not use (files of
// patches installed meanwhile or dropped from the list, and anything else), and the
// folders inside it left empty. Links are removed, never followed.
void remove_leftovers(const std::filesystem::path& directory,
                      const std::vector<kolvex::ThorPatchInfo>& pending);

}  // namespace ormlyn::patcher
