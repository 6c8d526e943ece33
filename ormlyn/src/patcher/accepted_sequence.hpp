#pragma once
// The highest sequence number of a signed patch list that this client has accepted,
// so that no mirror can take it back to an older list. Kept in a file of its own
// beside the cache ("ormlyn.sequence" beside "ormlyn.dat"): resetting the cache leaves
// it. The file holds the decimal number and a line feed.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/error.hpp"

namespace ormlyn::patcher {

// The stored sequence; nullopt when none was ever accepted (no file). A file that is
// there but unreadable or damaged is an error naming it: taking it for "none" would
// let an older list back in.
[[nodiscard]] Result<std::optional<std::uint64_t>> read_accepted_sequence(
    const std::filesystem::path& path);

// Stores `sequence` so that a kill or a power cut leaves the old number or the new
// one (write_file_atomically).
[[nodiscard]] Result<void> write_accepted_sequence(const std::filesystem::path& path,
                                                   std::uint64_t sequence);

}  // namespace ormlyn::patcher
