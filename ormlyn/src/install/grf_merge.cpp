/*
 * Holds the update steps that do not depend on how an archive is stored: refusing archives whose
 * table cannot be written back, turning open failures into errors, merging a batch in place, and
 * choosing the old entries a rebuild keeps. A rebuild calls kept_entries, copies those entries,
 * then calls import_patch_files so the patches' files follow them. merge_in_place either finishes
 * or abandons its builder itself.
 */
#include "install/grf_merge.hpp"

#include <algorithm>
#include <system_error>

namespace ormlyn::patcher {

void remove_work_file(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

Result<void> check_updatable(const std::filesystem::path& path, const kolvex::GrfArchive& archive) {
  // Only major version 2 passes; every other major version is refused here.
  if (archive.version_major() != 2) {
    return fail(Error::from(kolvex::Error::serialization("Wrong file format version")));
  }
  if (archive.unread_table().empty()) return {};
  // The reader's reasons are joined with "; ", so reasons A and B give "A; B".
  std::string reasons;
  for (const auto& reason : archive.unread_table()) {
    reasons += (reasons.empty() ? "" : "; ") + reason;
  }
  return fail(Error::on_file("Cannot update", path,
                             "its file table is not read in full, so the update could lose "
                             "files: " +
                                 reasons));
}

Error cannot_open(const std::filesystem::path& path, const kolvex::Error& error) {
  // An archive error that is not an I/O failure passes through unchanged, keeping its own text
  // outermost; only an I/O failure gets the path attached.
  if (error.kind() != kolvex::ErrorKind::IoError) return Error::from(error);
  return Error::on_file("Cannot open", path, error.display());
}

Result<void> merge_in_place(kolvex::GrfArchiveBuilder& builder, const PatchBatch& batch) {
  auto merged = batch.for_each_patch(
      [&](const kolvex::ThorArchive& patch, PatchBatch::Standing standing) -> Result<void> {
        // Standing entries are only those whose last mention in the batch is this patch, so a file
        // that a later patch replaces is never written here.
        for (const auto* entry : standing) {
          if (entry->is_removed) {
            (void)builder.remove_file(entry->relative_path);
            continue;
          }
          auto imported = builder.import_raw_entry_from_thor(patch, entry->relative_path);
          if (!imported) return fail_with(imported);
        }
        return {};
      });
  if (!merged) {
    // A batch goes in whole or not at all: nothing imported so far is listed on disk,
    // so giving the update up leaves the archive exactly as it was.
    (void)builder.abandon();
    return merged;
  }
  // Only once finish() succeeds does the archive list anything of the batch.
  if (auto finished = builder.finish(); !finished) return fail_with(finished);
  return {};
}

std::vector<kolvex::GrfFileEntry> kept_entries(const kolvex::GrfArchive& old,
                                               const PatchBatch& batch) {
  std::vector<kolvex::GrfFileEntry> kept;
  // Reserves for the case where the batch names none of the old entries.
  kept.reserve(old.entries().size());
  for (const kolvex::GrfFileEntry& entry : old.entries()) {
    // Any name the batch touches is dropped, whether a later entry replaces it or removes it.
    if (!batch.names(entry.relative_path)) kept.push_back(entry);
  }
  // A packed archive lists its entries in file order already.
  const auto by_offset = &kolvex::GrfFileEntry::offset;
  // Offsets 10, 40, 25 would come out as 10, 25, 40.
  if (!std::ranges::is_sorted(kept, {}, by_offset)) std::ranges::sort(kept, {}, by_offset);
  return kept;
}

Result<void> import_patch_files(kolvex::GrfArchiveBuilder& builder, const PatchBatch& batch) {
  return batch.for_each_patch(
      [&](const kolvex::ThorArchive& patch, PatchBatch::Standing standing) -> Result<void> {
        for (const auto* entry : standing) {
          // A removal writes nothing, because kept_entries has already left that name out of the
          // rebuilt archive.
          if (entry->is_removed) continue;
          auto copied = builder.import_raw_entry_from_thor(patch, entry->relative_path);
          if (!copied) return fail_with(copied);
        }
        return {};
      });
}

}  // namespace ormlyn::patcher
