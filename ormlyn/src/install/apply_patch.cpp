#include "install/apply_patch.hpp"

#include <exception>

#include "base/inside_directory.hpp"
#include "install/client_directory.hpp"
#include "install/grf_archive.hpp"
#include "kolvex/thor/reader.hpp"

namespace ormlyn::patcher {

namespace {

Result<std::optional<std::filesystem::path>> install(
    const std::filesystem::path& patch_path, const PatcherConfiguration& configuration,
    const std::filesystem::path& working_directory) {
  auto patch = kolvex::ThorArchive::open(patch_path);
  if (!patch && patch.error().kind() == kolvex::ErrorKind::IoError) {
    return fail(Error::on_file("Cannot read", patch_path, patch.error().display()));
  }
  if (!patch) return fail(Error::from(patch.error()));
  if (!patch->use_grf_merging()) return apply_patch_to_disk(working_directory, *patch);

  const auto& name = patch->target_grf_name().empty() ? configuration.client.default_grf_name
                                                      : patch->target_grf_name();
  // A linked archive is followed only to a place inside the client directory.
  auto archive = client_file_path(working_directory, name);
  auto resolved = archive ? resolve_inside(working_directory, *archive) : std::nullopt;
  if (!resolved) {
    return fail("Archive name '" + name + "' does not name a file inside the client directory");
  }
  auto applied = apply_patch_to_grf(configuration.patching.in_place,
                                    configuration.patching.create_grf, *resolved, *patch);
  if (!applied) return fail(std::move(applied.error()));
  return std::nullopt;
}

}  // namespace

Result<std::optional<std::filesystem::path>> apply_patch(
    const std::filesystem::path& patch_path, const PatcherConfiguration& configuration,
    const std::filesystem::path& working_directory) {
  // The standard library's allocations and path operations may throw; an installation
  // reports that as its failure instead of ending the patching thread.
  try {
    return install(patch_path, configuration, working_directory);
  } catch (const std::exception& e) {
    return fail(Error::on_file("Cannot install", patch_path, e.what()));
  }
}

}  // namespace ormlyn::patcher
