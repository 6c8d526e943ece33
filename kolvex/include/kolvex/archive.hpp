#pragma once
// The record shared by the archive formats.

#include <cstdint>

namespace kolvex {

// One file as the GRF builder will list it in the table it writes. The region
// [offset, offset + size_compressed) belongs to this entry alone and is never
// recorded as free space.
struct GenericFileEntry {
  std::uint64_t offset = 0;           // from the archive's first byte; 46 at the lowest
  std::uint32_t size = 0;             // content size after decompression
  std::uint32_t size_compressed = 0;  // stored bytes: the length of the owned region
};

}  // namespace kolvex
