#pragma once
// The steps of merging a batch of patches into a GRF archive that plain and enciphered archives
// share: which archives can be updated, what an in-place merge writes, and which old
// entries a rebuild keeps.

#include <filesystem>
#include <vector>

#include "base/error.hpp"
#include "install/patch_batch.hpp"
#include "kolvex/grf/builder.hpp"
#include "kolvex/grf/reader.hpp"

namespace ormlyn::patcher {

// Removes a work file beside an archive, if there is one; a failure leaves a stale file
// that the next update removes first.
void remove_work_file(const std::filesystem::path& path);

// Whether the update may write `archive`'s table anew, refused before anything is
// changed: version 1.x tables cannot be written back, and a table the reader did not
// read in full would lose the files it left out. `path` names the archive in the error.
[[nodiscard]] Result<void> check_updatable(const std::filesystem::path& path,
                                           const kolvex::GrfArchive& archive);

// An archive that cannot be opened: a system failure names the file; an archive error
// keeps its own text as the outermost message, which the update shows alone.
Error cannot_open(const std::filesystem::path& path, const kolvex::Error& error);

// Removes and imports the batch's standing entries through `builder`, opened in place
// over the archive, and finishes it. An entry that cannot be imported gives the whole
// update up (abandon()): nothing of the batch is then listed.
[[nodiscard]] Result<void> merge_in_place(kolvex::GrfArchiveBuilder& builder,
                                          const PatchBatch& batch);

// The entries of `old` that no patch of the batch replaces or removes, in the order of
// their data: runs of them with no gap between are copied in one piece, and the old
// archive is read front to back.
std::vector<kolvex::GrfFileEntry> kept_entries(const kolvex::GrfArchive& old,
                                               const PatchBatch& batch);

// Imports the batch's standing files into a rebuilt archive, after the kept entries,
// patch after patch: the layout that rebuilding once per patch gives.
[[nodiscard]] Result<void> import_patch_files(kolvex::GrfArchiveBuilder& builder,
                                              const PatchBatch& batch);

}  // namespace ormlyn::patcher
