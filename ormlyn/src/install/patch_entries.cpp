/*
 * Chooses a patch's entries to install and checks their data before any of them is written, for
 * PatchBatch::add and its later replay.
 */
#include "install/patch_entries.hpp"

#include <algorithm>

namespace ormlyn::patcher {

std::vector<const kolvex::ThorFileEntry*> entries_to_install(const kolvex::ThorArchive& patch) {
  auto entries = patch.entries();
  // The integrity list is left out by its name, so it is never installed.
  std::erase_if(entries,
                [](auto* entry) { return entry->relative_path == kolvex::integrity_file_name; });
  // std::ranges::sort is not stable, so entries with equal offsets, such as several removals, come
  // out in no set order among themselves.
  std::ranges::sort(entries, {}, &kolvex::ThorFileEntry::offset);
  return entries;
}

Result<void> check_entries(const kolvex::ThorArchive& patch,
                           const std::vector<const kolvex::ThorFileEntry*>& entries) {
  for (const auto* entry : entries) {
    // A removal has no stored data to check.
    if (entry->is_removed) continue;
    if (auto checked = patch.check_entry(entry->relative_path); !checked) {
      // One message: the update shows the outermost message alone.
      return fail(Error("Patch entry '" + entry->relative_path +
                        "' is damaged: " + checked.error().display()));
    }
  }
  return {};
}

}  // namespace ormlyn::patcher
