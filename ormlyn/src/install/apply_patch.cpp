/*
 * Opens THOR patches and installs them. PatchOpener::open reads a patch and, when the patch asks
 * for merging, resolves its target archive inside the client directory, caching each name.
 * apply_opened_patch sends a merging patch through a one-patch PatchBatch to apply_batch, and any
 * other patch to apply_patch_to_disk. Exceptions thrown along the way become failures on the file
 * concerned.
 */
#include "install/apply_patch.hpp"

#include <exception>

#include "base/inside_directory.hpp"
#include "install/client_directory.hpp"
#include "install/grf_archive.hpp"

namespace ormlyn::patcher {

namespace {

// The standard library's allocations and path operations may throw; an installation
// reports that as its failure instead of ending the patching thread.
template <class Step>
auto reporting_exceptions(const std::filesystem::path& patch_path, Step step) -> decltype(step()) {
  // step returns a Result, so a caught exception comes back as a failure naming patch_path,
  // carrying the exception's message.
  try {
    return step();
  } catch (const std::exception& e) {
    return fail(Error::on_file("Cannot install", patch_path, e.what()));
  }
}

}  // namespace

Result<OpenedPatch> PatchOpener::open(const std::filesystem::path& patch_path) {
  return reporting_exceptions(patch_path, [&]() -> Result<OpenedPatch> {
    auto patch = kolvex::ThorArchive::open(patch_path);
    // I/O errors are reported on the patch's path; all other errors keep kolvex's own description.
    if (!patch && patch.error().kind() == kolvex::ErrorKind::IoError) {
      return fail(Error::on_file("Cannot read", patch_path, patch.error().display()));
    }
    if (!patch) return fail(Error::from(patch.error()));
    if (!patch->use_grf_merging()) return OpenedPatch{std::move(*patch), std::nullopt};
    // A patch that names no target archive goes to the configured default archive.
    auto archive = resolve(patch->target_grf_name().empty() ? configuration_.client.default_grf_name
                                                            : patch->target_grf_name());
    if (!archive) return fail(std::move(archive.error()));
    return OpenedPatch{std::move(*patch), std::move(*archive)};
  });
}

Result<std::filesystem::path> PatchOpener::resolve(const std::string& name) {
  // A cached name returns its path without touching the file system again.
  if (auto known = resolved_.find(name); known != resolved_.end()) return known->second;
  // A linked archive is followed only to a place inside the client directory.
  auto archive = client_file_path(working_directory_, name);
  // client_file_path refuses absolute names and names containing ".."; for "data\main.grf" it
  // gives <dir>/data/main.grf.
  auto resolved = archive ? resolve_inside(working_directory_, *archive) : std::nullopt;
  if (!resolved) {
    return fail("Archive name '" + name + "' does not name a file inside the client directory");
  }
  // Only successful resolutions are cached, so a refused name is checked again on its next use.
  resolved_.emplace(name, *resolved);
  return *resolved;
}

Result<OpenedPatch> open_patch(const std::filesystem::path& patch_path,
                               const PatcherConfiguration& configuration,
                               const std::filesystem::path& working_directory) {
  return PatchOpener(configuration, working_directory).open(patch_path);
}

Result<void> apply_batch(const PatchBatch& batch, const std::filesystem::path& archive,
                         const PatcherConfiguration& configuration) {
  return reporting_exceptions(archive, [&] {
    return apply_batch_to_grf(configuration.patching.in_place, configuration.patching.create_grf,
                              archive, batch);
  });
}

Result<std::optional<std::filesystem::path>> apply_opened_patch(
    const OpenedPatch& opened, const PatcherConfiguration& configuration,
    const std::filesystem::path& working_directory) {
  // A patch of loose files reports whether it replaced the running executable.
  if (!opened.archive) {
    return reporting_exceptions(
        working_directory, [&] { return apply_patch_to_disk(working_directory, opened.patch); });
  }
  PatchBatch batch;
  if (auto added = batch.add(opened.patch); !added) return fail(std::move(added.error()));
  auto applied = apply_batch(batch, *opened.archive, configuration);
  if (!applied) return fail(std::move(applied.error()));
  // Merging into an archive never replaces the running executable, so there is no path to return.
  return std::nullopt;
}

Result<std::optional<std::filesystem::path>> apply_patch(
    const std::filesystem::path& patch_path, const PatcherConfiguration& configuration,
    const std::filesystem::path& working_directory) {
  auto opened = open_patch(patch_path, configuration, working_directory);
  if (!opened) return fail(std::move(opened.error()));
  return apply_opened_patch(*opened, configuration, working_directory);
}

}  // namespace ormlyn::patcher
