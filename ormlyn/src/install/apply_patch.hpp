#pragma once
// Installing one downloaded THOR patch where its header says it belongs: merged into a
// GRF archive of the client, or written as loose files into the client directory.

#include <filesystem>
#include <optional>

#include "base/error.hpp"
#include "config/configuration.hpp"

namespace ormlyn::patcher {

// Installs the THOR file at `patch_path` into the client at `working_directory`. A patch
// that asks for merging goes into the archive it names, or `client.default_grf_name`
// when it names none, below that directory (patching_grf.hpp, with `patching.in_place`
// and `patching.create_grf`); an archive name leading outside the directory is refused.
// Any other patch is written into the directory (patching_disk.hpp). Returns the path
// written in place of the running executable, if the patch held it.
[[nodiscard]] Result<std::optional<std::filesystem::path>> apply_patch(
    const std::filesystem::path& patch_path, const PatcherConfiguration& configuration,
    const std::filesystem::path& working_directory);

}  // namespace ormlyn::patcher
