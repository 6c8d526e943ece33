/*
 * Replaces a file by writing the content to a sibling work file and renaming it over the target,
 * so a reader sees the old or the new content whole. Synced syncs the file and renames through
 * durable_rename; Renamed stops at a plain rename. Every failure after the work file is created
 * removes it again.
 */
#include "base/atomic_write.hpp"

#include <span>
#include <system_error>

#include "base/durable_rename.hpp"
#include "kolvex/file.hpp"

namespace ormlyn::patcher {

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                   Durability durability) {
  auto work = path;
  work += ".new";
  std::error_code ignored;
  // Links inside a folder found there are removed, not followed.
  std::filesystem::remove_all(work, ignored);
  auto file = kolvex::File::create_new(work);
  if (!file) return fail(Error::from(file.error()));
  auto written = file->write_all_at(
      0, std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
  // The sync runs only when the write succeeded, and its result replaces the write's, so the one
  // check below covers both.
  if (written && durability == Durability::Synced) written = file->sync();
  if (!written) {
    std::filesystem::remove(work, ignored);
    return fail(Error::from(written.error()));
  }
  if (durability == Durability::Renamed) {
    std::error_code error;
    std::filesystem::rename(work, path, error);
    if (!error) return {};
    std::filesystem::remove(work, ignored);
    return fail(Error::from(kolvex::Error::io(error)));
  }
  if (auto renamed = durable_rename(work, path); !renamed) {
    std::filesystem::remove(work, ignored);
    return renamed;
  }
  return {};
}

}  // namespace ormlyn::patcher
