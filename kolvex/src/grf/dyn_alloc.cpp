#include "kolvex/grf/dyn_alloc.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "kolvex/grf/reader.hpp"

namespace kolvex {
namespace {

bool sum_overflows(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b;
}

}  // namespace

void AvailableChunkList::insert_hole(std::uint64_t offset, std::uint64_t size) {
  // Two holes can begin at one offset only when one of them is empty (holes never
  // overlap), so keeping the larger loses no space and keeps both collections equal.
  auto [it, inserted] = by_offset_.try_emplace(offset, AvailableChunk{size});
  if (!inserted) {
    if (it->second.size >= size) return;
    by_size_.erase({it->second.size, offset});
    it->second.size = size;
  }
  by_size_.emplace(size, offset);
}

void AvailableChunkList::erase_hole(std::map<std::uint64_t, AvailableChunk>::iterator hole) {
  by_size_.erase({hole->second.size, hole->first});
  by_offset_.erase(hole);
}

Result<std::uint64_t> AvailableChunkList::alloc_chunk(std::uint64_t size) {
  auto best = by_size_.lower_bound({size, 0});
  if (best == by_size_.end()) {
    if (sum_overflows(end_, size)) return fail(Error::dyn_alloc());
    return std::exchange(end_, end_ + size);
  }
  auto [hole_size, offset] = *best;
  auto hole = by_offset_.find(offset);
  if (hole == by_offset_.end()) return fail(Error::dyn_alloc());
  by_offset_.erase(hole);
  by_size_.erase(best);
  if (hole_size > size) insert_hole(offset + size, hole_size - size);
  return offset;
}

Result<void> AvailableChunkList::free_chunk(std::uint64_t offset, std::uint64_t size) {
  // A region past the end was never handed out; recording it would overlap free space.
  if (sum_overflows(offset, size) || offset + size > end_) return fail(Error::dyn_alloc());
  std::uint64_t start = offset;
  std::uint64_t length = size;
  auto next = by_offset_.lower_bound(offset);
  if (next != by_offset_.begin()) {
    auto before = std::prev(next);
    if (before->first + before->second.size == offset) {
      start = before->first;
      length += before->second.size;
      erase_hole(before);
    }
  }
  if (offset + size == end_) {
    end_ = start;
    return {};
  }
  if (auto after = by_offset_.find(offset + size); after != by_offset_.end()) {
    length += after->second.size;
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
  if (auto after = by_offset_.find(offset + old_size);
      after != by_offset_.end() && old_size + after->second.size >= new_size) {
    std::uint64_t rest = old_size + after->second.size - new_size;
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
  auto hole = by_offset_.upper_bound(offset);
  if (hole != by_offset_.begin()) --hole;
  while (hole != by_offset_.end() && hole->first < last) {
    auto [start, chunk] = *hole;
    hole = std::next(hole);
    std::uint64_t stop = start + chunk.size;
    if (stop <= offset) continue;
    erase_hole(by_offset_.find(start));
    if (start < offset) insert_hole(start, offset - start);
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
  std::sort(regions.begin(), regions.end());

  // Gaps come in ascending order, so each lands at the end of the map in constant time.
  for (std::size_t i = 1; i < regions.size(); ++i) {
    std::uint64_t previous_end = regions[i - 1].first + regions[i - 1].second;
    std::uint64_t next = regions[i].first;
    if (next < previous_end) return fail(Error::parsing("Archive is malformed"));
    auto hint = list.by_offset_.empty() ? list.by_offset_.end() : std::prev(list.by_offset_.end());
    if (hint != list.by_offset_.end() && hint->first == previous_end) {
      hint->second.size = std::max(hint->second.size, next - previous_end);
    } else {
      list.by_offset_.emplace_hint(list.by_offset_.end(), previous_end,
                                   AvailableChunk{next - previous_end});
    }
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> by_size;
  by_size.reserve(list.by_offset_.size());
  for (auto [offset, hole] : list.by_offset_) by_size.emplace_back(hole.size, offset);
  std::sort(by_size.begin(), by_size.end());
  for (auto hole : by_size) list.by_size_.emplace_hint(list.by_size_.end(), hole);

  list.end_ = regions.back().first + regions.back().second;
  return list;
}

}  // namespace kolvex
