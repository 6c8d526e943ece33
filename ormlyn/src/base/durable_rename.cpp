/*
 * Renames the work file over its target, then opens and syncs the target's directory so that the
 * new directory entry itself reaches storage.
 */
#include "base/durable_rename.hpp"

#include <system_error>

#include "kolvex/file.hpp"

namespace ormlyn::patcher {

Result<void> durable_rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code code;
  std::filesystem::rename(from, to, code);
  if (code) return fail(Error::from(kolvex::Error::io(code)));
  auto parent = to.parent_path();
  // A bare file name has an empty parent, which means the current directory.
  auto directory = kolvex::File::open_read(parent.empty() ? "." : parent);
  if (!directory) return fail(Error::from(directory.error()));
  if (auto synced = directory->sync(); !synced) return fail(Error::from(synced.error()));
  return {};
}

}  // namespace ormlyn::patcher
