#pragma once
// Free space inside a GRF archive, for writing files into it in place.
//
//   0        46                                                end
//   | header | entry | hole | entry | entry |hole| entry |     | free to the end ...
//
// Positions count from the archive's start, so the header is [0, 46). Holes are
// kept twice, each time in one sorted array: by offset, to merge a freed region with
// its neighbours, and by (size, offset), for best fit with the lowest offset among
// equal sizes. A hole may be empty; holes that touch are merged only when a region is
// freed between them.
//
// Arrays rather than trees: an archive of 200,000 entries has as many holes, nearly all
// of them empty, and the list is built from them far more often than it changes. The
// changes an update makes most (taking space at the end, or part of a hole) move no
// other hole; the empty holes, at the front of the size order, never move when a
// non-empty one comes or goes there.

#include <cstdint>
#include <utility>
#include <vector>

#include "kolvex/error.hpp"

namespace kolvex {

class GrfArchive;

struct Hole {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  bool operator==(const Hole&) const = default;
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
  // The holes by offset.
  const std::vector<Hole>& by_offset() const noexcept { return by_offset_; }
  // The same holes as (size, offset), in ascending order.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>>& by_size() const noexcept {
    return by_size_;
  }

 private:
  friend Result<AvailableChunkList> list_available_chunks(const GrfArchive& archive);
  using HoleIterator = std::vector<Hole>::iterator;

  // The first hole at or after `offset`.
  HoleIterator first_from(std::uint64_t offset);
  // The hole that begins exactly at `offset`, or the end.
  HoleIterator find(std::uint64_t offset);
  // Where a hole already begins at `offset` the two are one: the larger stays.
  void insert_hole(std::uint64_t offset, std::uint64_t size);
  // The position of the hole after the erased one.
  HoleIterator erase_hole(HoleIterator hole);
  void insert_sized(std::uint64_t size, std::uint64_t offset);
  void erase_sized(std::uint64_t size, std::uint64_t offset);

  std::uint64_t end_ = 46;
  std::vector<Hole> by_offset_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> by_size_;  // (size, offset)
};

// The holes between the entries of `archive`, each gap between neighbours in offset
// order, empty gaps included (empty entries sort before others at the same offset, so
// the outcome does not depend on the table's order). Everything after the last entry,
// the old table included, is free space at the end; the space between the header and
// the first entry is not free. Overlapping entries give ParsingError "Archive is
// malformed".
[[nodiscard]] Result<AvailableChunkList> list_available_chunks(const GrfArchive& archive);

}  // namespace kolvex
