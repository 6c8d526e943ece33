#pragma once
// Merging a patch into a GRF archive stored enciphered (enciphered_grf.hpp). The
// keystream depends on the image's length, which every update changes, so the whole
// file is written anew: in one pass, reading the old image once and writing the new
// one once, with no deciphered copy of the archive on disk.

#include <filesystem>

#include "base/error.hpp"
#include "install/patch_batch.hpp"

namespace ormlyn::patcher {

// Gives the archive the content that deciphering it, merging `batch` in place
// (`in_place`, crash-safe) or by rebuild as for a plain archive, and enciphering the
// result with its new length would give, byte for byte. The layout is planned first:
// the old header and table are deciphered into a work file of the image's length (the
// archive path with ".merge" appended) for the archive reader, and the builder writes
// the batch's entries, the new table and the header into the new image (".new"
// appended) while noting where the old entries go. One pass then fills in the old
// image's bytes, deciphered with the old length's keystream, and enciphers every byte
// of the new image with its own; the new image is synced and renamed over the archive,
// whose directory is synced. The archive changes only by that rename, so on any failure
// it stays byte for byte as it was. The work files are deleted whatever the outcome,
// and ones left by a killed earlier run are deleted first.
[[nodiscard]] Result<void> apply_batch_to_encrypted_grf(bool in_place,
                                                        const std::filesystem::path& archive,
                                                        const PatchBatch& batch);

}  // namespace ormlyn::patcher
