#pragma once
// The plain-text patch list that a patch server publishes: one patch per line,
// its index and its file name.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kolvex {

struct ThorPatchInfo {
  std::uint64_t index = 0;  // position in the server's sequence
  std::string file_name;    // exactly as written in the list

  bool operator==(const ThorPatchInfo&) const = default;
};

// Parses a patch list; lines that do not have the expected shape are skipped.
// The records are ordered by index; records with equal indexes keep their order.
std::vector<ThorPatchInfo> patch_list_from_string(std::string_view text);

}  // namespace kolvex
