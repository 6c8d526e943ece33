#include "kolvex/grf/dyn_alloc.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <vector>

#include "kolvex/grf/reader.hpp"

namespace kolvex {
namespace {

bool sum_overflows(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b;
}

}  // namespace

AvailableChunkList::HoleIterator AvailableChunkList::first_from(std::uint64_t offset) {
  return std::ranges::lower_bound(by_offset_, offset, {}, &Hole::offset);
}

AvailableChunkList::HoleIterator AvailableChunkList::find(std::uint64_t offset) {
  auto hole = first_from(offset);
  return hole != by_offset_.end() && hole->offset == offset ? hole : by_offset_.end();
}

void AvailableChunkList::insert_sized(std::uint64_t size, std::uint64_t offset) {
  std::pair key{size, offset};
  by_size_.insert(std::ranges::lower_bound(by_size_, key), key);
}

void AvailableChunkList::erase_sized(std::uint64_t size, std::uint64_t offset) {
  std::pair key{size, offset};
  auto it = std::ranges::lower_bound(by_size_, key);
  if (it != by_size_.end() && *it == key) by_size_.erase(it);
}

void AvailableChunkList::insert_hole(std::uint64_t offset, std::uint64_t size) {
  // Two holes can begin at one offset only when one of them is empty (holes never
  // overlap), so keeping the larger loses no space and keeps both arrays equal.
  auto it = first_from(offset);
  if (it != by_offset_.end() && it->offset == offset) {
    if (it->size >= size) return;
    erase_sized(it->size, offset);
    it->size = size;
  } else {
    by_offset_.insert(it, Hole{offset, size});
  }
  insert_sized(size, offset);
}

AvailableChunkList::HoleIterator AvailableChunkList::erase_hole(HoleIterator hole) {
  erase_sized(hole->size, hole->offset);
  return by_offset_.erase(hole);
}

Result<std::uint64_t> AvailableChunkList::alloc_chunk(std::uint64_t size) {
  auto best = std::ranges::lower_bound(by_size_, std::pair<std::uint64_t, std::uint64_t>{size, 0});
  if (best == by_size_.end()) {
    if (sum_overflows(end_, size)) return fail(Error::dyn_alloc());
    return std::exchange(end_, end_ + size);
  }
  auto [hole_size, offset] = *best;
  auto hole = find(offset);
  if (hole == by_offset_.end()) return fail(Error::dyn_alloc());
  by_size_.erase(best);
  if (hole_size == size) {
    by_offset_.erase(hole);
  } else {
    // What is left begins inside the hole it was part of, so its place in the offset
    // order is the same.
    *hole = Hole{offset + size, hole_size - size};
    insert_sized(hole->size, hole->offset);
  }
  return offset;
}

Result<void> AvailableChunkList::free_chunk(std::uint64_t offset, std::uint64_t size) {
  // A region past the end was never handed out; recording it would overlap free space.
  if (sum_overflows(offset, size) || offset + size > end_) return fail(Error::dyn_alloc());
  std::uint64_t start = offset;
  std::uint64_t length = size;
  auto next = first_from(offset);
  if (next != by_offset_.begin()) {
    auto before = std::prev(next);
    if (before->offset + before->size == offset) {
      start = before->offset;
      length += before->size;
      erase_hole(before);
    }
  }
  if (offset + size == end_) {
    end_ = start;
    return {};
  }
  if (auto after = find(offset + size); after != by_offset_.end()) {
    length += after->size;
    erase_hole(after);
  }
  insert_hole(start, length);
  return {};
}

Result<std::uint64_t> AvailableChunkList::realloc_chunk(std::uint64_t offset,
                                                        std::uint64_t old_size,
                                                        std::uint64_t new_size) {
  if (sum_overflows(offset, old_size) || sum_overflows(offset, new_size)) {
    return fail(Error::dyn_alloc());
  }
  if (offset + old_size == end_) {
    end_ = offset + new_size;
    return offset;
  }
  if (auto after = find(offset + old_size);
      after != by_offset_.end() && old_size + after->size >= new_size) {
    std::uint64_t rest = old_size + after->size - new_size;
    erase_hole(after);
    insert_hole(offset + new_size, rest);
    return offset;
  }
  if (auto freed = free_chunk(offset, old_size); !freed) return fail(freed.error());
  return alloc_chunk(new_size);
}

Result<void> AvailableChunkList::reserve(std::uint64_t offset, std::uint64_t size) {
  if (sum_overflows(offset, size)) return fail(Error::dyn_alloc());
  std::uint64_t last = offset + size;
  // Holes never overlap, so only the one before `offset` can reach into the range.
  auto first = std::ranges::upper_bound(by_offset_, offset, {}, &Hole::offset);
  if (first != by_offset_.begin()) --first;
  std::vector<Hole> overlapped;
  for (auto hole = first; hole != by_offset_.end() && hole->offset < last; ++hole) {
    if (hole->offset + hole->size > offset) overlapped.push_back(*hole);
  }
  for (const Hole& hole : overlapped) {
    erase_hole(find(hole.offset));
    std::uint64_t stop = hole.offset + hole.size;
    if (hole.offset < offset) insert_hole(hole.offset, offset - hole.offset);
    if (stop > last) insert_hole(last, stop - last);
  }
  if (last > end_) {
    if (offset > end_) insert_hole(end_, offset - end_);
    end_ = last;
  }
  return {};
}

Result<AvailableChunkList> list_available_chunks(const GrfArchive& archive) {
  AvailableChunkList list;
  if (archive.entries().empty()) return list;

  // (offset, size): sorting by both puts empty entries first among equal offsets.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> regions;
  regions.reserve(archive.entries().size());
  for (const GrfFileEntry& entry : archive.entries()) {
    regions.emplace_back(entry.offset, entry.size_compressed_aligned);
  }
  // An archive written in one go lists its entries by offset already.
  if (!std::ranges::is_sorted(regions)) std::ranges::sort(regions);

  // Gaps come in ascending order, so each lands at the end of the array.
  list.by_offset_.reserve(regions.size() - 1);
  for (std::size_t i = 1; i < regions.size(); ++i) {
    std::uint64_t previous_end = regions[i - 1].first + regions[i - 1].second;
    std::uint64_t next = regions[i].first;
    if (next < previous_end) return fail(Error::parsing("Archive is malformed"));
    if (!list.by_offset_.empty() && list.by_offset_.back().offset == previous_end) {
      list.by_offset_.back().size = std::max(list.by_offset_.back().size, next - previous_end);
    } else {
      list.by_offset_.push_back(Hole{previous_end, next - previous_end});
    }
  }
  list.by_size_.reserve(list.by_offset_.size());
  for (const Hole& hole : list.by_offset_) list.by_size_.emplace_back(hole.size, hole.offset);
  std::ranges::sort(list.by_size_);

  list.end_ = regions.back().first + regions.back().second;
  return list;
}

}  // namespace kolvex
