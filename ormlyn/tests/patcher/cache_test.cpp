/*
 * Exercises the patcher's state files: the cache holding the last applied patch index as compact
 * JSON, the accepted sequence, and the commit record an update leaves. Writes must stay whole
 * under SIGKILL at random moments and must get past leftover work paths, while reads allow loose
 * layout yet refuse any doubtful value. drop_applied_patches and pending_patches turn the cached
 * index into the patches still to apply. settle_commit_record uses the archive's state to decide
 * whether a leftover record's patch enters the cache.
 */
#include "patcher/cache.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "install/archive_state.hpp"
#include "patcher/accepted_sequence.hpp"
#include "patcher/commit_record.hpp"
#include "test_support/temp_dir.hpp"

namespace ormlyn::patcher {
namespace {

using kolvex::ThorPatchInfo;

TEST(PatcherCache, IsWrittenAsExactlyTheCompactRecord) {
  test_support::TempDir dir;
  const auto path = dir / "ormlyn.dat";
  test_support::write_file(path, "a much longer previous content that must be truncated");
  // A shorter record must replace the longer old text entirely, and the largest unsigned 64-bit
  // index round-trips exactly.
  ASSERT_TRUE(write_patcher_cache(path, {42}));
  EXPECT_EQ(test_support::read_file(path), R"({"last_patch_index":42})");
  ASSERT_TRUE(write_patcher_cache(path, {18446744073709551615u}));
  EXPECT_EQ(test_support::read_file(path), R"({"last_patch_index":18446744073709551615})");
  EXPECT_EQ(read_patcher_cache(path)->last_patch_index, 18446744073709551615u);
}

// A process killed at any moment while it records patches leaves a record that
// reads, never an empty or half-written file; so does the accepted sequence, and a
// run that ended on the way leaves nothing in their way.
TEST(PatcherCache, StateFilesSurviveKillsAndLeftovers) {
  test_support::TempDir dir;
  const auto cache = dir / "ormlyn.dat";
  const auto sequence = dir / "ormlyn.sequence";
  // Both files start valid, so a kill before the child's first write still leaves readable files.
  ASSERT_TRUE(write_patcher_cache(cache, {1}));
  ASSERT_TRUE(write_accepted_sequence(sequence, 1));
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 20; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child writes rising indices without end and never returns; only the SIGKILL below stops
    // it, after a random 1 to 20 ms.
    if (child == 0) {
      for (std::uint64_t i = 2;; ++i) {
        (void)write_patcher_cache(cache, {i});
        (void)write_accepted_sequence(sequence, i);
      }
    }
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(1000, 20000)(random)));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // After each kill both files must read. The cache index never falls below the seeded 1, and
    // both the sequence read and its result test true.
    auto read = read_patcher_cache(cache);
    ASSERT_TRUE(read) << round << ": " << read.error().joined();
    EXPECT_GE(read->last_patch_index, 1u);
    auto accepted = read_accepted_sequence(sequence);
    ASSERT_TRUE(accepted && *accepted) << round;
  }

  // Puts a directory with an entry inside at each file's .new path; the next writes must still
  // succeed and read back 7.
  for (const auto& path : {cache, sequence}) {
    auto work = path;
    work += ".new";
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work / "left");
  }
  ASSERT_TRUE(write_patcher_cache(cache, {7}));
  ASSERT_TRUE(write_accepted_sequence(sequence, 7));
  EXPECT_EQ(read_patcher_cache(cache)->last_patch_index, 7u);
  EXPECT_EQ(read_accepted_sequence(sequence).value(), 7u);
}

TEST(PatcherCache, WriteFailureCarriesItsContext) {
  test_support::TempDir dir;
  auto written = write_patcher_cache(dir / "missing" / "ormlyn.dat", {1});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "Failed to serialize patcher cache");
}

TEST(PatcherCache, ReadsLeniently) {
  // Accepted: free white space, a one-element array, unknown keys beside the index, and the values
  // 0 and 2^64 - 1.
  const std::pair<std::string, std::uint64_t> accepted[] = {
      {R"({"last_patch_index":11})", 11},
      {" \n{ \"last_patch_index\" :\t11 }\r\n ", 11},
      {"[11]", 11},
      {" [ 11 ] ", 11},
      {R"({"a":[1,{"b":null}],"last_patch_index":11,"c":"x","d":-3.5})", 11},
      {R"({"last_patch_index":0})", 0},
      {R"({"last_patch_index":18446744073709551615})", 18446744073709551615u},
  };
  for (const auto& [text, index] : accepted) {
    auto cache = patcher_cache_from_json(text);
    ASSERT_TRUE(cache) << text << ": " << cache.error().message();
    EXPECT_EQ(cache->last_patch_index, index) << text;
  }
  // Refused: empty input, an empty object or array, two or nested elements, and a bare number.
  // Also refused are a negative, fractional, exponent or string value, 2^64, a repeated key, and
  // the key found only inside another object. Any text after the value is refused too, including a
  // trailing comma or a second document.
  const std::string refused[] = {
      "",
      "{}",
      "[]",
      "[11, 12]",
      "[[11]]",
      "11",
      R"({"last_patch_index":-1})",
      R"({"last_patch_index":1.5})",
      R"({"last_patch_index":1e2})",
      R"({"last_patch_index":"11"})",
      R"({"last_patch_index":18446744073709551616})",
      R"({"last_patch_index":1,"last_patch_index":2})",
      R"({"other":{"last_patch_index":1}})",
      R"({"last_patch_index":11} x)",
      R"({"last_patch_index":11,})",
      R"({"last_patch_index":11} {})",
  };
  for (const auto& text : refused) EXPECT_FALSE(patcher_cache_from_json(text)) << text;
}

TEST(PatcherCache, UnreadableFilesCarryTheirContext) {
  test_support::TempDir dir;
  // A missing file and an object without the index give the same context message.
  auto missing = read_patcher_cache(dir / "ormlyn.dat");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Failed to deserialize patcher cache");
  test_support::write_file(dir / "ormlyn.dat", "{}");
  EXPECT_EQ(read_patcher_cache(dir / "ormlyn.dat").error().message(),
            "Failed to deserialize patcher cache");
}

TEST(PatcherCache, DropsAppliedPatchesOnlyWhenTheListKnowsTheCachedIndex) {
  // Index 11 appears twice. A cached 11 drops both of its entries and everything before them,
  // leaving 12; a cached 10 keeps both 11s, and 12 leaves nothing. 7 is not in the list, so the
  // whole list is returned.
  const std::vector<ThorPatchInfo> list = {{10, "a"}, {11, "b"}, {11, "b2"}, {12, "c"}};
  struct Case {
    std::uint64_t cached;
    std::vector<ThorPatchInfo> expected;
  };
  const Case cases[] = {
      {11, {{12, "c"}}},
      {7, list},
      {12, {}},
      {10, {{11, "b"}, {11, "b2"}, {12, "c"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(drop_applied_patches(list, {c.cached}), c.expected) << c.cached;
  }
}

TEST(PatcherCache, PendingPatchesFallBackToTheWholeList) {
  test_support::TempDir dir;
  const auto path = dir / "ormlyn.dat";
  const std::vector<ThorPatchInfo> list = {{10, "a"}, {11, "b"}, {12, "c"}};
  // A missing or malformed cache gives the whole list; a valid one with an extra key drops
  // everything up to 11.
  EXPECT_EQ(pending_patches(path, list), list);  // no file
  test_support::write_file(path, R"({"last_patch_index":-1})");
  EXPECT_EQ(pending_patches(path, list), list);  // malformed
  test_support::write_file(path, R"({"last_patch_index":11,"x":true})");
  EXPECT_EQ(pending_patches(path, list), (std::vector<ThorPatchInfo>{{12, "c"}}));
}

// What the next update makes of a commit record a killed update left: the cache takes
// the record's patch only when the archive has left the recorded state and the cache
// names an older patch; the record is gone afterwards in every case.
TEST(CommitRecord, SettlesTheCacheByTheArchivesState) {
  test_support::TempDir dir;
  const auto cache = dir / "ormlyn.dat";
  const auto archive = dir / "data.grf";
  const auto record = dir / "ormlyn.dat.commit";
  struct Case {
    const char* name;
    std::optional<std::uint64_t> cached;
    bool archive_changed;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {"killed before the commit", 4, false, 4},
      {"killed after the commit", 4, true, 9},
      {"killed after the commit, no cache before", std::nullopt, true, 9},
      {"killed before the commit, no cache before", std::nullopt, false, std::nullopt},
      {"a record older than the cache", 12, true, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a cache, so any cache present comes only from the case.
    std::filesystem::remove(cache);
    // Both contents have the same length, so only a change in the bytes, not in the size, shows
    // that the archive changed.
    test_support::write_file(archive, std::string(46, 'a'));
    if (c.cached) ASSERT_TRUE(write_patcher_cache(cache, PatcherCache{*c.cached}));
    auto before = archive_state(archive);
    ASSERT_TRUE(before);
    ASSERT_TRUE(write_commit_record(cache, {9, archive, *before}));
    // An update in place rewrites the header; any other replaces the file.
    if (c.archive_changed) test_support::write_file(archive, std::string(46, 'b'));
    ASSERT_TRUE(settle_commit_record(cache));
    auto settled = read_update_cache(cache);
    ASSERT_TRUE(settled);
    // read_update_cache yields an empty value when no cache exists, which maps to nullopt here, as
    // the cases without a cache expect.
    EXPECT_EQ(*settled ? std::optional((*settled)->last_patch_index) : std::nullopt, c.expected);
    EXPECT_FALSE(std::filesystem::exists(record));
  }
  // A record that cannot be read is dropped, the cache left as it is.
  ASSERT_TRUE(write_patcher_cache(cache, PatcherCache{3}));
  // Text that is not a record is removed on settling, and the cache's bytes stay exactly as
  // written.
  test_support::write_file(record, "not a record");
  ASSERT_TRUE(settle_commit_record(cache));
  EXPECT_EQ(test_support::read_file(cache), R"({"last_patch_index":3})");
  EXPECT_FALSE(std::filesystem::exists(record));
}

}  // namespace
}  // namespace ormlyn::patcher
