#pragma once
// Free space inside a GRF archive, for writing files into it in place.
//
//   0        46                                                end
//   | header | entry | hole | entry | entry |hole| entry |     | free to the end ...
//
// Positions count from the archive's start, so the header is [0, 46). Holes are
// kept twice: by offset, to merge a freed region with its neighbours, and by
// (size, offset), for best fit with the lowest offset among equal sizes. A hole may
// be empty; holes that touch are merged only when a region is freed between them.

#include <cstdint>
#include <map>
#include <set>
#include <utility>

#include "kolvex/error.hpp"

namespace kolvex {

class GrfArchive;

struct AvailableChunk {
  std::uint64_t size = 0;
};

// Owned by one builder on one thread. The caller owns every region it was handed and
// gives back exactly those (offset and size as handed out).
class AvailableChunkList {
 public:
  // A new archive: everything from the end of the header on is free.
  AvailableChunkList() = default;

  // The smallest hole of at least `size` bytes (lowest offset among equals), or the end.
  [[nodiscard]] Result<std::uint64_t> alloc_chunk(std::uint64_t size);
  // Gives a region back, merging it with the holes that touch it on either side.
  [[nodiscard]] Result<void> free_chunk(std::uint64_t offset, std::uint64_t size);
  // Grows or shrinks a region in place where the space after it allows, else moves it.
  [[nodiscard]] Result<std::uint64_t> realloc_chunk(std::uint64_t offset, std::uint64_t old_size,
                                                    std::uint64_t new_size);

  // Takes [offset, offset + size) out of the free space wherever it lies: out of the
  // holes it overlaps and, when it reaches past the end, by moving the end past it (a
  // gap before it becomes a hole). For bytes that must survive, such as a table the
  // header on disk still points at.
  [[nodiscard]] Result<void> reserve(std::uint64_t offset, std::uint64_t size);

  std::uint64_t end() const noexcept { return end_; }
  const std::map<std::uint64_t, AvailableChunk>& by_offset() const noexcept { return by_offset_; }
  const std::set<std::pair<std::uint64_t, std::uint64_t>>& by_size() const noexcept {
    return by_size_;
  }

 private:
  friend Result<AvailableChunkList> list_available_chunks(const GrfArchive& archive);

  // Where a hole already begins at `offset` the two are one: the larger stays.
  void insert_hole(std::uint64_t offset, std::uint64_t size);
  void erase_hole(std::map<std::uint64_t, AvailableChunk>::iterator hole);

  std::uint64_t end_ = 46;
  std::map<std::uint64_t, AvailableChunk> by_offset_;
  std::set<std::pair<std::uint64_t, std::uint64_t>> by_size_;  // (size, offset)
};

// The holes between the entries of `archive`, each gap between neighbours in offset
// order, empty gaps included (empty entries sort before others at the same offset, so
// the outcome does not depend on the table's order). Everything after the last entry,
// the old table included, is free space at the end; the space between the header and
// the first entry is not free. Overlapping entries give ParsingError "Archive is
// malformed".
[[nodiscard]] Result<AvailableChunkList> list_available_chunks(const GrfArchive& archive);

}  // namespace kolvex
