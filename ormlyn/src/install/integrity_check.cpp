/*
 * Opens a downloaded THOR patch and asks whether its entries match its integrity list. Each of the
 * three failures becomes its own error: the patch cannot be opened, the list cannot be read, or an
 * entry does not match.
 */
#include "install/integrity_check.hpp"

#include <fmt/format.h>

#include "kolvex/thor/reader.hpp"

namespace ormlyn::patcher {

Result<void> check_thor_integrity(const std::filesystem::path& file, const std::string& file_name) {
  const auto context = fmt::format("Failed to check archive's integrity: '{}'", file_name);
  auto archive = kolvex::ThorArchive::open(file);
  if (!archive) {
    return fail(Error::from(archive.error()).context("Failed to open archive").context(context));
  }
  // An error means the list itself is unusable, while false means some entry fails it.
  auto intact = archive->is_intact();
  if (!intact) {
    return fail(
        Error(fmt::format("Archive's integrity file is invalid: {}", intact.error().display()))
            .context(context));
  }
  if (!*intact) return fail(fmt::format("Archive '{}' is corrupt", file_name));
  return {};
}

}  // namespace ormlyn::patcher
