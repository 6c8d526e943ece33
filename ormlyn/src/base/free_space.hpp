#pragma once
// Whether a folder's file system has room for what is about to be written there.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.hpp"

namespace ormlyn::patcher {

// Fails with "Not enough free space in <folder>: the <work> needs N MB, M MB are
// free" when fewer than `needed` bytes are available to this user there. A folder
// whose free space cannot be read passes: the writes will tell.
// The bytes available to this user in `folder`, nothing when they cannot be read.
std::optional<std::uint64_t> available_space(const std::filesystem::path& folder);

// The error of check_free_space when `needed` bytes are more than `available`.
Error not_enough_space(const std::filesystem::path& folder, std::uint64_t needed,
                       std::uint64_t available, std::string_view work);

[[nodiscard]] Result<void> check_free_space(const std::filesystem::path& folder,
                                            std::uint64_t needed, std::string_view work);

}  // namespace ormlyn::patcher
