/*
 * Checks a folder's free space before a write and turns a shortfall into a message in megabytes; a
 * space query that fails lets the check pass.
 */
#include "base/free_space.hpp"

#include <fmt/format.h>

#include <system_error>

namespace ormlyn::patcher {

std::optional<std::uint64_t> available_space(const std::filesystem::path& folder) {
  std::error_code error;
  const auto space = std::filesystem::space(folder, error);
  if (error) return std::nullopt;
  return space.available;
}

Error not_enough_space(const std::filesystem::path& folder, std::uint64_t needed,
                       std::uint64_t available, std::string_view work) {
  // Rounded so that the need never reads as what is free.
  const auto needed_mb = (needed + 999'999) / 1'000'000;
  // The need rounds up and the free space rounds down: 1,000,001 bytes needed reads as 2 MB, and
  // 1,999,999 bytes free reads as 1 MB.
  return Error(fmt::format("Not enough free space in {}: the {} needs {} MB, {} MB are free",
                           folder.string(), work, needed_mb, available / 1'000'000));
}

Result<void> check_free_space(const std::filesystem::path& folder, std::uint64_t needed,
                              std::string_view work) {
  const auto available = available_space(folder);
  // The dereference is reached only when the space could be read.
  if (!available || needed <= *available) return {};
  return fail(not_enough_space(folder, needed, *available, work));
}

}  // namespace ormlyn::patcher
