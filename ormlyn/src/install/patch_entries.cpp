#include "install/patch_entries.hpp"

#include <algorithm>

namespace ormlyn::patcher {

std::vector<const kolvex::ThorFileEntry*> entries_to_install(const kolvex::ThorArchive& patch) {
  auto entries = patch.entries();
  std::erase_if(entries,
                [](auto* entry) { return entry->relative_path == kolvex::integrity_file_name; });
  std::ranges::sort(entries, {}, &kolvex::ThorFileEntry::offset);
  return entries;
}

}  // namespace ormlyn::patcher
