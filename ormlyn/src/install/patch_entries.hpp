#pragma once
// Which entries of a patch are installed, and in which order.

#include <vector>

#include "kolvex/thor/reader.hpp"

namespace ormlyn::patcher {

// Every entry but the integrity list, in the order of their data in the patch:
// removals (offset 0) first, then the files, so that the patch is read front to back.
std::vector<const kolvex::ThorFileEntry*> entries_to_install(const kolvex::ThorArchive& patch);

}  // namespace ormlyn::patcher
