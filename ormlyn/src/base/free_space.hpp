#pragma once
// Whether a folder's file system has room for what is about to be written there.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace ormlyn::patcher {

// Fails with "Not enough free space in <folder>: the <work> needs N MB, M MB are
// free" when fewer than `needed` bytes are available to this user there. A folder
// whose free space cannot be read passes: the writes will tell.
[[nodiscard]] Result<void> check_free_space(const std::filesystem::path& folder,
                                            std::uint64_t needed, std::string_view work);

}  // namespace ormlyn::patcher
