#pragma once
// Installing downloaded THOR patches where their headers say they belong: merged into a
// GRF archive of the client, or written as loose files into the client directory.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "config/configuration.hpp"
#include "install/patch_batch.hpp"
#include "kolvex/thor/reader.hpp"

namespace ormlyn::patcher {

// A patch opened for installing, and where it goes.
struct OpenedPatch {
  kolvex::ThorArchive patch;
  // The archive it merges into, resolved below the client directory; none for a patch
  // of loose files.
  std::optional<std::filesystem::path> archive;
};

// Opens patches for the client at `working_directory`. A patch that asks for merging
// goes into the archive it names, or `client.default_grf_name` when it names none; an
// archive name leading outside the directory is refused. Each name is resolved once,
// as an update's patches mostly name the same archive.
class PatchOpener {
 public:
  PatchOpener(const PatcherConfiguration& configuration, std::filesystem::path working_directory)
      : configuration_(configuration), working_directory_(std::move(working_directory)) {}

  [[nodiscard]] Result<OpenedPatch> open(const std::filesystem::path& patch_path);

 private:
  [[nodiscard]] Result<std::filesystem::path> resolve(const std::string& name);

  const PatcherConfiguration& configuration_;
  std::filesystem::path working_directory_;
  std::map<std::string, std::filesystem::path, std::less<>> resolved_;
};

// Opens one patch (PatchOpener).
[[nodiscard]] Result<OpenedPatch> open_patch(const std::filesystem::path& patch_path,
                                             const PatcherConfiguration& configuration,
                                             const std::filesystem::path& working_directory);

// Merges `batch` into `archive` as apply_batch_to_grf does, with `patching.in_place`
// and `patching.create_grf`.
[[nodiscard]] Result<void> apply_batch(const PatchBatch& batch,
                                       const std::filesystem::path& archive,
                                       const PatcherConfiguration& configuration);

// Installs an opened patch: into its archive (apply_batch, the patch alone), or into
// the client directory at `working_directory` (apply_patch_to_disk). Returns the path
// written in place of the running executable, if the patch held it.
[[nodiscard]] Result<std::optional<std::filesystem::path>> apply_opened_patch(
    const OpenedPatch& opened, const PatcherConfiguration& configuration,
    const std::filesystem::path& working_directory);

// open_patch, then apply_opened_patch.
[[nodiscard]] Result<std::optional<std::filesystem::path>> apply_patch(
    const std::filesystem::path& patch_path, const PatcherConfiguration& configuration,
    const std::filesystem::path& working_directory);

}  // namespace ormlyn::patcher
