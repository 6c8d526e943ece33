/*
 * Resolves the launcher's file for an extension, using the configured name when set and the
 * running executable's stem otherwise.
 */
#include "patcher/patching_job.hpp"

#include "config/patcher_name.hpp"

namespace ormlyn::patcher {

Result<std::filesystem::path> PatchingJob::patcher_file(std::string_view extension) const {
  if (patcher_name) return patcher_file_name(*patcher_name, extension);
  auto name = get_patcher_name();
  if (!name) return fail(name.error());
  return patcher_file_name(*name, extension);
}

}  // namespace ormlyn::patcher
