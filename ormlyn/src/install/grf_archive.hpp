#pragma once
// Installing THOR patches into a GRF archive of the client: their files are added to the
// archive or replace files of the same name, and their removal entries take files out.
// Runs on the patching thread; the caller serialises updates of one archive.

#include <cstdint>
#include <filesystem>

#include "base/error.hpp"
#include "install/patch_batch.hpp"
#include "kolvex/thor/reader.hpp"

namespace ormlyn::patcher {

// The archive's size, after creating it empty when it is missing and `create_grf` is
// true, as the updates below do first. Creating it is an update of its own: a caller
// that notes the archive's state before an update (archive_state.hpp) calls this first.
[[nodiscard]] Result<std::uint64_t> prepare_archive(bool create_grf,
                                                    const std::filesystem::path& archive);

// Merges the patches of `batch` into the archive at `archive` as one update, with the
// content that merging them one after the other gives; "data.integrity" is never
// installed and removals of names the archive does not have are ignored.
//
// A missing archive is created empty first when `create_grf` is true. An archive stored
// enciphered is rewritten whole in one pass (enciphered_update.hpp).
// Version 1.x archives are refused before anything changes.
//
// In place (`in_place`), only the patch's files, the table and the header are written,
// and nothing the table on disk still lists is written over before the header is
// rewritten last: a process killed at any moment leaves an archive in which every entry
// holds its old or its new content. Otherwise the archive is rebuilt into a work file
// beside it (its path with ".rebuild" appended) which, once complete and synced, is
// renamed over it; the archive path always holds a complete archive, and a work file
// left by a killed run is removed by the next one. Either way success is returned only
// once the new table and header have reached storage, and the archive holds either
// none of the batch or all of it.
[[nodiscard]] Result<void> apply_batch_to_grf(bool in_place, bool create_grf,
                                              const std::filesystem::path& archive,
                                              const PatchBatch& batch);

// apply_batch_to_grf with `patch` alone, checked first (PatchBatch::add).
[[nodiscard]] Result<void> apply_patch_to_grf(bool in_place, bool create_grf,
                                              const std::filesystem::path& archive,
                                              const kolvex::ThorArchive& patch);

}  // namespace ormlyn::patcher
