/*
 * Maps the file names of a patch list to paths inside the download folder, refusing any name that
 * climbs out or names no file, and keeps the paths of one list apart by appending a repeat's list
 * position. A validator file sits beside each patch file, and removal takes both. Pruning deletes
 * everything under the folder that the pending patches' paths and validators do not name, along
 * with emptied folders.
 */
#include "patcher/download_folder.hpp"

#include <fmt/format.h>

#include <set>
#include <system_error>

namespace ormlyn::patcher {

namespace fs = std::filesystem;

Result<fs::path> local_patch_path(const fs::path& directory, const std::string& file_name) {
  const fs::path relative(file_name);
  const auto normal = relative.lexically_normal();
  // "a/../.." normalises to "..", and "x/" has no filename, so both are refused, as is "/x".
  if (file_name.empty() || relative.has_root_path() || normal.empty() || normal == "." ||
      !normal.has_filename() || *normal.begin() == "..") {
    return fail(fmt::format(
        "The patch file name '{}' does not name a file inside the download directory", file_name));
  }
  return directory / normal;
}

std::vector<Result<fs::path>> local_patch_paths(const fs::path& directory,
                                                const std::vector<kolvex::ThorPatchInfo>& patches) {
  std::vector<Result<fs::path>> paths;
  std::set<fs::path> used;
  for (std::size_t position = 0; position < patches.size(); ++position) {
    auto path = local_patch_path(directory, patches[position].file_name);
    // A repeat gets ".<position>" until its path is unused: with "a" at positions 0 and 2, the
    // second becomes "a.2".
    if (path) {
      while (!used.insert(*path).second) *path += fmt::format(".{}", position);
    }
    paths.push_back(std::move(path));
  }
  return paths;
}

fs::path validator_path(const fs::path& patch_file) {
  auto path = patch_file;
  path += ".validator";
  return path;
}

void remove_downloaded_file(const fs::path& patch_file) {
  std::error_code ignored;
  fs::remove(patch_file, ignored);
  fs::remove(validator_path(patch_file), ignored);
}

namespace {

// Removes what `keep` does not name under `directory`; whether anything is left.
bool prune(const fs::path& directory, const std::set<fs::path>& keep) {
  std::error_code error;
  fs::directory_iterator entries(directory, error);
  // An unreadable folder counts as holding something, so its parent keeps it.
  if (error) return true;
  bool left = false;
  for (const auto& entry : entries) {
    const auto& path = entry.path();
    std::error_code ignored;
    // A link to a folder is handled as a file: it is removed unless kept, never entered.
    if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
      if (prune(path, keep)) {
        left = true;
      } else {
        fs::remove(path, ignored);
      }
    } else if (keep.contains(path)) {
      left = true;
    } else {
      fs::remove(path, ignored);
    }
  }
  return left;
}

}  // namespace

void remove_leftovers(const fs::path& directory,
                      const std::vector<kolvex::ThorPatchInfo>& pending) {
  std::set<fs::path> keep;
  for (const auto& path : local_patch_paths(directory, pending)) {
    if (!path) continue;
    keep.insert(*path);
    keep.insert(validator_path(*path));
  }
  prune(directory, keep);
}

}  // namespace ormlyn::patcher
