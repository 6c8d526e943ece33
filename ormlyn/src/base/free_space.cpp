#include "base/free_space.hpp"

#include <fmt/format.h>

#include <system_error>

namespace ormlyn::patcher {

Result<void> check_free_space(const std::filesystem::path& folder, std::uint64_t needed,
                              std::string_view work) {
  std::error_code error;
  const auto space = std::filesystem::space(folder, error);
  if (error || needed <= space.available) return {};
  // Rounded so that the need never reads as what is free.
  const auto needed_mb = (needed + 999'999) / 1'000'000;
  return fail(fmt::format("Not enough free space in {}: the {} needs {} MB, {} MB are free",
                          folder.string(), work, needed_mb, space.available / 1'000'000));
}

}  // namespace ormlyn::patcher
