#pragma once
// Runs of neighbouring GRF entries, read with one call each: reading a large archive
// entry by entry costs more in calls than in bytes.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "kolvex/grf/reader.hpp"

namespace kolvex::tool {

struct EntryRun {
  std::size_t first = 0;  // index of the run's first entry
  std::size_t last = 0;   // one past its last
  std::uint64_t begin = 0;
  std::uint64_t end = 0;  // the furthest end of a region in the run
};

// A run is at most this long unless one entry is longer, with no gap of more than
// `max_run_gap` unused bytes inside it. Runs small enough to stay in the processor's
// cache are read and then compared or inflated there, not fetched from memory twice.
inline constexpr std::uint64_t max_run = 256 << 10;
inline constexpr std::uint64_t max_run_gap = 64 << 10;

inline std::uint64_t region_end(const GrfFileEntry& entry) {
  return entry.offset + entry.size_compressed_aligned;
}

// The runs of `entries`, which are ordered by offset.
inline std::vector<EntryRun> runs_of(const std::vector<GrfFileEntry>& entries) {
  std::vector<EntryRun> runs;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    auto end = region_end(entry);
    if (!runs.empty()) {
      EntryRun& run = runs.back();
      bool joins = entry.offset >= run.begin && entry.offset <= run.end + max_run_gap &&
                   std::max(end, run.end) - run.begin <= max_run;
      if (joins) {
        run.last = i + 1;
        run.end = std::max(run.end, end);
        continue;
      }
    }
    runs.push_back({i, i + 1, entry.offset, end});
  }
  return runs;
}

// Memory for reads that overwrite all of it: growing copies and zeroes nothing, which
// for runs of megabytes costs as much as reading them.
class ReadBuffer {
 public:
  std::span<std::uint8_t> take(std::size_t size) {
    if (size > capacity_) {
      data_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
      capacity_ = size;
    }
    return {data_.get(), size};
  }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t capacity_ = 0;
};

}  // namespace kolvex::tool
