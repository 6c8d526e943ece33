#pragma once
// Putting a completed work file in place of another file so that a power cut leaves
// one of the two whole, never a mix.

#include <filesystem>

#include "base/error.hpp"

namespace ormlyn::patcher {

// Renames `from` over `to` (both in one directory) and syncs that directory, so that
// the new name survives a power cut. `from` must already be synced by the caller.
[[nodiscard]] Result<void> durable_rename(const std::filesystem::path& from,
                                          const std::filesystem::path& to);

}  // namespace ormlyn::patcher
