/*
 * Tests the free-space bookkeeping of AvailableChunkList and how a list is built from an archive's
 * table. Each table-driven case first rebuilds a list from an end offset and a set of holes, then
 * runs one operation and compares the returned offset, the new end and the holes left. holes_of
 * reads the holes in offset order and also checks that the size-ordered view agrees, so every
 * expectation checks both views. The fixture tests write a small archive and derive the list from
 * the entries its table lists.
 */
#include "kolvex/grf/dyn_alloc.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "grf_fixture.hpp"
#include "kolvex/grf/reader.hpp"
#include "test_support/temp_dir.hpp"

namespace kolvex {
namespace {

using Holes = std::vector<std::pair<std::uint64_t, std::uint64_t>>;  // (offset, size)

// A list whose space up to `end` is used except for `holes`, none of them touching.
AvailableChunkList with_holes(std::uint64_t end, const Holes& holes) {
  AvailableChunkList list;
  // A new list ends at 46, so one allocation of end - 46 takes all the used space as a single
  // region starting there; the holes are then cut out of it by freeing.
  EXPECT_EQ(list.alloc_chunk(end - 46).value(), 46u);
  // The holes must not touch each other, because a free next to a hole merges with it and the list
  // would no longer hold the holes as given.
  for (auto [offset, size] : holes) EXPECT_TRUE(list.free_chunk(offset, size));
  return list;
}

// The holes by offset, after checking that the size-ordered set names the same ones.
Holes holes_of(const AvailableChunkList& list) {
  Holes holes;
  // Keyed by (size, offset), so the set orders holes by size and then by offset, which is the
  // order by_size must yield.
  std::set<std::pair<std::uint64_t, std::uint64_t>> expected_by_size;
  for (const Hole& hole : list.by_offset()) {
    holes.emplace_back(hole.offset, hole.size);
    expected_by_size.emplace(hole.size, hole.offset);
  }
  EXPECT_TRUE(std::ranges::is_sorted(list.by_offset(), {}, &Hole::offset));
  // by_size must list exactly the same holes as by_offset, smallest first and lowest offset first
  // among equal sizes.
  EXPECT_TRUE(std::ranges::equal(list.by_size(), expected_by_size));
  return holes;
}

struct Case {
  const char* what;
  std::uint64_t end;
  Holes holes;
  // Every operation returns Result<std::uint64_t>, so one loop can run allocations, frees,
  // reallocations and reservations alike.
  std::function<Result<std::uint64_t>(AvailableChunkList&)> operation;
  std::uint64_t result;  // the offset returned, or 0 for free_chunk
  std::uint64_t end_after;
  Holes holes_after;
};

// Maps a successful Result<void> to 0, the value the result column expects for free_chunk and
// reserve, and passes errors through.
Result<std::uint64_t> freed(Result<void> r) {
  if (!r) return fail(r.error());
  return 0;
}

TEST(AvailableChunkList, Operations) {
  auto alloc = [](std::uint64_t n) {
    return [n](AvailableChunkList& l) { return l.alloc_chunk(n); };
  };
  auto free = [](std::uint64_t o, std::uint64_t n) {
    return [o, n](AvailableChunkList& l) { return freed(l.free_chunk(o, n)); };
  };
  // In the cases, a region with a large enough hole right after it grows or shrinks in place.
  // Otherwise it moves. For example, growing 100..110 to 15 bytes with only 2 free bytes after it
  // places it at the end (300, end 315), and the old region merges with that hole into 100..112.
  auto realloc = [](std::uint64_t o, std::uint64_t old_size, std::uint64_t new_size) {
    return [=](AvailableChunkList& l) { return l.realloc_chunk(o, old_size, new_size); };
  };
  // Reserving cuts the given range out of any holes it crosses. For example, reserve(105, 20) over
  // holes at 100 and 120 leaves 100..105 and 125..130. A range past the end turns the gap before
  // it into a hole and moves the end.
  auto reserve = [](std::uint64_t o, std::uint64_t n) {
    return [o, n](AvailableChunkList& l) { return freed(l.reserve(o, n)); };
  };
  // Best fit in the second case: with holes of 10 at 100 and 30 at 150 and 200, alloc(25) skips
  // the 10, takes a 30, picks the one at 150, and leaves 5 bytes at 175. When nothing fits, the
  // region goes at the end, as alloc(11) returning 300 and the end becoming 311 show.
  const Case cases[] = {
      {"alloc at the end of a new list", 46, {}, alloc(100), 46, 146, {}},
      {"best fit, lowest offset among equals",
       300,
       {{100, 10}, {200, 30}, {150, 30}},
       alloc(25),
       150,
       300,
       {{100, 10}, {175, 5}, {200, 30}}},
      {"an exact fit is used up", 300, {{100, 10}, {200, 30}}, alloc(30), 200, 300, {{100, 10}}},
      {"nothing fits: the end grows", 300, {{100, 10}}, alloc(11), 300, 311, {{100, 10}}},
      {"alloc 0 without holes", 300, {}, alloc(0), 300, 300, {}},
      {"alloc 0 takes an empty hole", 300, {{100, 0}, {200, 5}}, alloc(0), 100, 300, {{200, 5}}},
      {"alloc 0 leaves a larger hole",
       300,
       {{100, 7}, {200, 5}},
       alloc(0),
       200,
       300,
       {{100, 7}, {200, 5}}},
      {"free between two holes merges all three",
       300,
       {{100, 10}, {120, 5}},
       free(110, 10),
       0,
       300,
       {{100, 25}}},
      {"free touching only the hole after it", 300, {{120, 5}}, free(110, 10), 0, 300, {{110, 15}}},
      {"free apart from every hole", 300, {{100, 5}}, free(200, 10), 0, 300, {{100, 5}, {200, 10}}},
      {"free the last region", 300, {{100, 10}}, free(250, 50), 0, 250, {{100, 10}}},
      {"free the last region after a hole",
       300,
       {{100, 10}, {250, 20}},
       free(270, 30),
       0,
       250,
       {{100, 10}}},
      {"free an empty region onto an empty hole",
       300,
       {{100, 0}},
       free(100, 0),
       0,
       300,
       {{100, 0}}},
      {"free a region where an empty hole begins",
       300,
       {{100, 0}},
       free(100, 20),
       0,
       300,
       {{100, 20}}},
      {"grow the last region", 300, {}, realloc(250, 50, 80), 250, 330, {}},
      {"reserve the middle of a hole",
       300,
       {{100, 50}},
       reserve(110, 20),
       0,
       300,
       {{100, 10}, {130, 20}}},
      {"reserve across two holes and the used space between them",
       300,
       {{100, 10}, {120, 10}, {140, 10}},
       reserve(105, 20),
       0,
       300,
       {{100, 5}, {125, 5}, {140, 10}}},
      {"reserve a whole hole", 300, {{100, 10}}, reserve(100, 10), 0, 300, {}},
      {"reserve used space only", 300, {{100, 10}}, reserve(200, 10), 0, 300, {{100, 10}}},
      {"reserve past the end: the gap before it becomes a hole",
       300,
       {},
       reserve(320, 30),
       0,
       350,
       {{300, 20}}},
      {"reserve across the end", 300, {{270, 10}}, reserve(275, 30), 0, 305, {{270, 5}}},
      {"shrink the last region", 300, {}, realloc(250, 50, 10), 250, 260, {}},
      {"grow into the hole after it", 300, {{110, 5}}, realloc(100, 10, 15), 100, 300, {{115, 0}}},
      {"grow partly into the hole after it",
       300,
       {{110, 20}},
       realloc(100, 10, 15),
       100,
       300,
       {{115, 15}}},
      {"shrink with a hole after it", 300, {{110, 20}}, realloc(100, 10, 4), 100, 300, {{104, 26}}},
      {"shrink without a hole after it moves by best fit",
       300,
       {{200, 4}},
       realloc(100, 10, 4),
       200,
       300,
       {{100, 10}}},
      {"shrink without a fitting hole comes back in place",
       300,
       {},
       realloc(100, 10, 4),
       100,
       300,
       {{104, 6}}},
      {"grow past the hole after it moves to the end",
       300,
       {{110, 2}},
       realloc(100, 10, 15),
       300,
       315,
       {{100, 12}}},
  };
  // Each case starts from its own list, so no case depends on state another left behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto list = with_holes(c.end, c.holes);
    auto result = c.operation(list);
    // Stops the case on failure, since the checks after it dereference the result.
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(*result, c.result);
    EXPECT_EQ(list.end(), c.end_after);
    EXPECT_EQ(holes_of(list), c.holes_after);
  }
}

TEST(AvailableChunkList, RefusesRegionsItNeverHandedOut) {
  auto list = with_holes(300, {});
  // 290 + 20 ends at 310, past the end of 300, so this region was never handed out.
  auto past_end = list.free_chunk(290, 20);
  ASSERT_FALSE(past_end);
  EXPECT_EQ(past_end.error().display(), "dyn_alloc error");
  // Offset plus size wraps past 2^64 here, and the call must fail instead of wrapping around.
  EXPECT_FALSE(list.free_chunk(~0ull - 5, 10));
  EXPECT_FALSE(list.realloc_chunk(~0ull - 5, 1, 10));
  // The refused calls leave the end and the holes as they were.
  EXPECT_EQ(list.end(), 300u);
  EXPECT_TRUE(holes_of(list).empty());
}

class ListAvailableChunks : public ::testing::Test {
 protected:
  // Writes an archive with no stored data, whose table lists the given entries and whose file
  // count is their number, then builds the list from it.
  Result<AvailableChunkList> list(const std::vector<grf_fixture::Entry>& entries) {
    auto path = dir_ / "archive.grf";
    test_support::write_file(path, grf_fixture::archive("", grf_fixture::table(entries),
                                                        static_cast<std::int32_t>(entries.size())));
    auto archive = GrfArchive::open(path);
    if (!archive) return fail(archive.error());
    return list_available_chunks(*archive);
  }
  test_support::TempDir dir_;
};

// Stored offsets in the fixtures count from the end of the header: 0 is offset 46.
TEST_F(ListAvailableChunks, GapsBetweenEntries) {
  struct Case {
    const char* what;
    std::vector<grf_fixture::Entry> entries;
    std::uint64_t end;
    Holes holes;
  };
  // In the gap case, a at 4 with 10 bytes covers 50..60 and b at 54 with 5 covers 100..105. The
  // end is therefore 105 and 60..100 is the only hole, while 46..50 before the first entry is not
  // one. Touching neighbours still leave a zero-size hole where they meet.
  const Case cases[] = {
      {"no entries", {}, 46, {}},
      {"neighbours touching",
       {{.name = "a", .size_compressed_aligned = 10, .stored_offset = 0},
        {.name = "b", .size_compressed_aligned = 4, .stored_offset = 10}},
       60,
       {{56, 0}}},
      {"a gap, the space before the first entry not free",
       {{.name = "b", .size_compressed_aligned = 5, .stored_offset = 54},
        {.name = "a", .size_compressed_aligned = 10, .stored_offset = 4}},
       105,
       {{60, 40}}},
      {"an empty entry at the offset of another comes first",
       {{.name = "full", .size_compressed_aligned = 10, .stored_offset = 0},
        {.name = "empty", .size_compressed_aligned = 0, .stored_offset = 0}},
       56,
       {{46, 0}}},
      {"an empty entry inside a gap",
       {{.name = "a", .size_compressed_aligned = 10, .stored_offset = 0},
        {.name = "empty", .stored_offset = 10},
        {.name = "b", .size_compressed_aligned = 4, .stored_offset = 14}},
       64,
       {{56, 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case runs with the table in both orders, so the list must not depend on the order in
    // which entries are listed.
    for (bool reversed : {false, true}) {
      auto entries = c.entries;
      if (reversed) std::reverse(entries.begin(), entries.end());
      auto chunks = list(entries);
      ASSERT_TRUE(chunks) << chunks.error().display();
      EXPECT_EQ(chunks->end(), c.end);
      EXPECT_EQ(holes_of(*chunks), c.holes);
    }
  }
}

TEST_F(ListAvailableChunks, OverlappingEntriesAreMalformed) {
  // a covers 46..56 and b covers 50..54, inside a, so the list must be refused with a parsing
  // error.
  auto chunks = list({{.name = "a", .size_compressed_aligned = 10, .stored_offset = 0},
                      {.name = "b", .size_compressed_aligned = 4, .stored_offset = 4}});
  ASSERT_FALSE(chunks);
  EXPECT_EQ(chunks.error().display(), "failed to parse archive: Archive is malformed");
}

}  // namespace
}  // namespace kolvex
