#pragma once
// Which entries of a patch are installed, and in which order.

#include <vector>

#include "base/error.hpp"
#include "kolvex/thor/reader.hpp"

namespace ormlyn::patcher {

// Every entry but the integrity list, in the order of their data in the patch:
// removals (offset 0) first, then the files, so that the patch is read front to back.
std::vector<const kolvex::ThorFileEntry*> entries_to_install(const kolvex::ThorArchive& patch);

// Checks every file among `entries` before anything of the patch is written, so that a
// patch cut short or holding a damaged stream is refused whole: its stored bytes must
// all be in the patch and inflate to exactly the declared size. Fails with "Patch entry
// '<name>' is damaged" over the archive's error.
[[nodiscard]] Result<void> check_entries(const kolvex::ThorArchive& patch,
                                         const std::vector<const kolvex::ThorFileEntry*>& entries);

}  // namespace ormlyn::patcher
