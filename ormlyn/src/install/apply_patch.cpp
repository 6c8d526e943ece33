#include "install/apply_patch.hpp"

#include "install/client_directory.hpp"
#include "install/grf_archive.hpp"
#include "kolvex/thor/reader.hpp"

namespace ormlyn::patcher {

Result<std::optional<std::filesystem::path>> apply_patch(
    const std::filesystem::path& patch_path, const PatcherConfiguration& configuration,
    const std::filesystem::path& working_directory) {
  auto patch = kolvex::ThorArchive::open(patch_path);
  if (!patch) return fail(Error::from(patch.error()));
  if (!patch->use_grf_merging()) return apply_patch_to_disk(working_directory, *patch);

  const auto& name = patch->target_grf_name().empty() ? configuration.client.default_grf_name
                                                      : patch->target_grf_name();
  auto archive = client_file_path(working_directory, name);
  if (!archive) return fail(std::move(archive.error()));
  auto applied = apply_patch_to_grf(configuration.patching.in_place,
                                    configuration.patching.create_grf, *archive, *patch);
  if (!applied) return fail(std::move(applied.error()));
  return std::nullopt;
}

}  // namespace ormlyn::patcher
