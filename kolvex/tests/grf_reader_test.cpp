/*
 * Tests how GrfArchive::open parses the header, the version, the compressed table block and the
 * entries, and how read_stored_content slices stored bytes. The fixture writes each byte string to
 * the same file in a temporary directory before opening it, so every open replaces the previous
 * archive. Cases are assembled with grf_fixture, which places data at offset 46 and writes the
 * header count as file count plus seed plus 7. The reader is expected to undo that sum. Failures
 * are checked by error kind or by the exact text the error displays.
 */
#include "kolvex/grf/reader.hpp"

#include <gtest/gtest.h>

#include "grf_fixture.hpp"
#include "test_support/temp_dir.hpp"

namespace kolvex {
namespace {

using grf_fixture::Entry;

class GrfReader : public ::testing::Test {
 protected:
  // Overwrites archive.grf with the given bytes and returns the reader's result untouched, so
  // tests can inspect its error.
  Result<GrfArchive> open(std::string_view bytes) {
    auto path = dir_ / "archive.grf";
    test_support::write_file(path, bytes);
    return GrfArchive::open(path);
  }
  test_support::TempDir dir_;
};

// Two entries with only names, sizes and offsets set. They are opened with no stored data, so
// opening must not depend on what the offsets point at.
std::string two_entries() {
  return grf_fixture::table({{.name = "data\\a.txt", .size = 1},
                             {.name = "data\\b.txt", .size = 2, .stored_offset = 10}});
}

TEST_F(GrfReader, HeaderFailures) {
  std::string valid = grf_fixture::archive("", "", 0);
  // 45 bytes, one short of the 46-byte header, fail as an I/O error rather than a parse error.
  auto short_file = open(valid.substr(0, 45));
  ASSERT_FALSE(short_file);
  EXPECT_EQ(short_file.error().kind(), ErrorKind::IoError);

  // Swapping the last magic character keeps the file length and changes only the magic.
  auto bad_magic = open("Master of Magix" + valid.substr(15));
  ASSERT_FALSE(bad_magic);
  EXPECT_EQ(bad_magic.error().display(),
            "failed to parse archive: Failed to parse archive (header)");

  // The table block lies past the end of the file.
  auto missing_table = open(grf_fixture::header({.table_offset = 1000}));
  ASSERT_FALSE(missing_table);
  EXPECT_EQ(missing_table.error().kind(), ErrorKind::IoError);
  EXPECT_FALSE(GrfArchive::open(dir_ / "absent.grf"));
}

// Any minor under major 2 shown here is read. 1.1 and 1.3 open with no entries. 1.0, 1.4, 3.0 and
// 0.0 are refused with the same message.
TEST_F(GrfReader, Versions) {
  struct Case {
    std::uint8_t minor, major;
    int entries;  // -1: refused as unsupported
  };
  for (auto c : std::initializer_list<Case>{{0x00, 2, 2},
                                            {0x05, 2, 2},
                                            {0x01, 1, 0},
                                            {0x03, 1, 0},
                                            {0x04, 1, -1},
                                            {0x00, 1, -1},
                                            {0x00, 3, -1},
                                            {0x00, 0, -1}}) {
    // A version 1.x table is never read: this one points far past the end of the file.
    std::uint32_t table_offset = c.major == 2 ? 0 : 5000;
    // A stored count of 2 + 7 reads back as 2 because the seed is 0.
    auto bytes = grf_fixture::header({.table_offset = table_offset,
                                      .raw_file_count = 2 + 7,
                                      .version_minor = c.minor,
                                      .version_major = c.major}) +
                 grf_fixture::table_block(two_entries());
    auto archive = open(bytes);
    SCOPED_TRACE(testing::Message() << int(c.major) << "." << int(c.minor));
    if (c.entries < 0) {
      ASSERT_FALSE(archive);
      EXPECT_EQ(archive.error().display(), "failed to parse archive: Unsupported archive version");
      continue;
    }
    ASSERT_TRUE(archive) << archive.error().display();
    EXPECT_EQ(archive->entries().size(), std::size_t(c.entries));
    EXPECT_EQ(archive->version_major(), c.major);
    EXPECT_EQ(archive->version_minor(), c.minor);
  }
}

TEST_F(GrfReader, TableRules) {
  // After its name's terminator an entry needs 17 bytes: three u32 sizes, a flag byte and a u32
  // offset. So 16 bytes leave the second entry one byte short.
  auto second_cut =
      grf_fixture::entry({.name = "a"}) + "b" + std::string(1, '\0') + std::string(16, '\x01');
  auto first_cut = "a" + std::string(1, '\0') + std::string(16, '\x01');
  struct Case {
    const char* what;
    std::string table;
    std::int32_t file_count;
    std::vector<std::string> names;  // empty with fails: the table is invalid
    bool fails = false;
  };
  // A count above the entries present fails, yet a cut-short second entry under count 2 yields
  // just the first entry. A count of -1 is written as 6 in the header and rejected.
  const Case cases[] = {
      {"count 0 ignores the table", two_entries(), 0, {}},
      {"count 1 takes the first entry", two_entries(), 1, {"data\\a.txt"}},
      {"count 2 takes both", two_entries(), 2, {"data\\a.txt", "data\\b.txt"}},
      {"count beyond the table", two_entries(), 3, {}, true},
      {"negative count", two_entries(), -1, {}, true},
      {"second entry cut short", second_cut, 2, {"a"}},
      {"first entry cut short", first_cut, 1, {}, true},
      {"no terminator", "abc", 1, {}, true},
      {"decoded name", grf_fixture::table({{.name = "\xe9"}, {.name = "e"}}), 2, {"e", "\u00e9"}},
      {"later decoded duplicate wins",
       grf_fixture::table({{.name = "\xe9"}, {.name = "e"}, {.name = "\xe9", .size = 9}}),
       3,
       {"e", "\u00e9"}},
      {"later duplicate wins",
       two_entries() + grf_fixture::entry({.name = "data\\a.txt", .size = 9}),
       3,
       {"data\\a.txt", "data\\b.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto archive = open(grf_fixture::archive("", c.table, c.file_count));
    if (c.fails) {
      ASSERT_FALSE(archive);
      EXPECT_EQ(archive.error().display(), "failed to parse archive: Failed to parse file table");
      continue;
    }
    ASSERT_TRUE(archive) << archive.error().display();
    std::vector<std::string> names;
    for (const auto& e : archive->entries()) names.emplace_back(e.relative_path);
    // Sorting makes the order of entries() irrelevant. Byte order puts "e" before the two-byte
    // UTF-8 é.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names);
  }
  // The later duplicate's size of 9 replaces the first one's size of 1. Two raw names that decode
  // alike collapse into a single entry.
  auto duplicate = open(grf_fixture::archive(
      "", two_entries() + grf_fixture::entry({.name = "data\\a.txt", .size = 9}), 3));
  EXPECT_EQ(duplicate->get_entry("data\\a.txt")->size, 9u);
  auto decoded = open(grf_fixture::archive(
      "", grf_fixture::table({{.name = "\xe9"}, {.name = "\xe9", .size = 9}}), 2));
  EXPECT_EQ(decoded->get_entry("\u00e9")->size, 9u);
  EXPECT_EQ(decoded->entries().size(), 1u);
}

TEST_F(GrfReader, EmptyOrBrokenTableBlocks) {
  // With no table offset, the table block starts right after the 46-byte header, and the count is
  // 2.
  auto header = grf_fixture::header({.raw_file_count = 2 + 7});
  auto stream = grf_fixture::zlib(two_entries());
  auto size = static_cast<std::uint32_t>(two_entries().size());
  auto stored = static_cast<std::uint32_t>(stream.size());
  using grf_fixture::u32le;

  // Either size 0 means no entries, whatever the count says.
  for (auto block : {u32le(0) + u32le(size) + stream, u32le(stored) + u32le(0) + stream}) {
    auto archive = open(header + block);
    ASSERT_TRUE(archive) << archive.error().display();
    EXPECT_TRUE(archive->entries().empty());
  }

  // Eight bytes that are not a zlib stream. The message carries the decompressor's error after a
  // fixed prefix.
  auto corrupt = open(header + u32le(8) + u32le(size) + "not zlib");
  ASSERT_FALSE(corrupt);
  EXPECT_TRUE(corrupt.error().message().starts_with("Failed to decompress file table: "))
      << corrupt.error().message();

  // A stream cut short by the end of the file fails like any truncated stream.
  auto truncated = open(header + u32le(stored) + u32le(size) + stream.substr(0, stored / 2));
  ASSERT_FALSE(truncated);
  EXPECT_TRUE(truncated.error().message().starts_with("Failed to decompress file table: "));

  // A table that inflates beyond its declared size is read whole, neither refused nor
  // cut to the declared size.
  auto understated = open(header + u32le(stored) + u32le(size - 1) + stream);
  ASSERT_TRUE(understated) << understated.error().display();
  EXPECT_EQ(understated->entries().size(), 2u);
  EXPECT_EQ(understated->get_entry("data\\b.txt")->size, 2u);

  // Past the ceiling it is refused, however small the stored stream.
  auto huge = grf_fixture::zlib(std::string(grf_max_table_size + 1, 'a'));
  auto oversized =
      open(header + u32le(static_cast<std::uint32_t>(huge.size())) + u32le(size) + huge);
  ASSERT_FALSE(oversized);
  EXPECT_EQ(oversized.error().message(),
            "Failed to decompress file table: the table inflates to more than 256 MiB");

  // A declared size above the real one is only a bound.
  auto generous = open(header + u32le(stored) + u32le(size * 10) + stream);
  ASSERT_TRUE(generous);
  EXPECT_EQ(generous->entries().size(), 2u);
}

TEST_F(GrfReader, EntriesAndHeaderValues) {
  auto table = grf_fixture::table({
      {.name = "first",
       .size_compressed = 3,
       .size_compressed_aligned = 8,
       .size = 5,
       .flags = 3,
       .stored_offset = 0},
      {.name = "data\\\x80\xe9.txt", .size = 1, .stored_offset = 0xFFFFFFFF},
  });
  // Seed 1000 makes the header count 2 + 1000 + 7, yet file_count() must still report 2. Entry
  // offsets are stored offsets plus 46.
  auto archive = open(grf_fixture::archive("", table, 2, 1000));
  ASSERT_TRUE(archive) << archive.error().display();
  EXPECT_EQ(archive->file_count(), 2);
  EXPECT_EQ(archive->seed(), 1000u);
  EXPECT_EQ(archive->table_offset(), 0u);
  EXPECT_EQ(archive->table_size(), table.size());

  auto first = archive->get_entry("first");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->relative_path, "first");
  EXPECT_EQ(first->size_compressed, 3u);
  EXPECT_EQ(first->size_compressed_aligned, 8u);
  EXPECT_EQ(first->size, 5u);
  EXPECT_EQ(first->flags, 3u);
  EXPECT_EQ(first->offset, 46u);

  // Name bytes 0x80 and 0xE9, read as Windows-1252 as the fixture states, come back as the euro
  // sign and é.
  auto decoded = archive->get_entry("data\\\u20ac\u00e9.txt");
  ASSERT_TRUE(decoded);
  // 0xFFFFFFFF plus 46 does not fit in 32 bits, so the offset the reader reports must be wider
  // than the stored field.
  EXPECT_EQ(decoded->offset, 0xFFFFFFFFull + 46);
  // Lookup matches exact names: case is not folded, and '/' is not mapped to the stored backslash.
  EXPECT_FALSE(archive->get_entry("FIRST"));
  EXPECT_FALSE(archive->get_entry("data/\u20ac\u00e9.txt"));
}

TEST_F(GrfReader, ReadStoredContent) {
  std::string data = "0123456789ABCDEF";
  auto table = grf_fixture::table({
      {.name = "whole",
       .size_compressed = 3,
       .size_compressed_aligned = 4,
       .size = 7,
       .stored_offset = 2},
      {.name = "empty", .size_compressed = 4, .size_compressed_aligned = 4, .size = 0},
      {.name = "past end", .size_compressed_aligned = 100, .size = 1, .stored_offset = 12},
  });
  // "past end" runs from the data into the table block and the end of the file.
  std::string block = grf_fixture::table_block(table);
  // The data takes 16 bytes, so the table block starts at 46 + 16.
  auto archive =
      open(grf_fixture::header({.table_offset = 16, .raw_file_count = 3 + 7}) + data + block);
  ASSERT_TRUE(archive) << archive.error().display();

  // The read spans the aligned size, not the compressed size: 4 bytes from offset 2, giving
  // "2345".
  auto whole = archive->read_stored_content("whole");
  ASSERT_TRUE(whole);
  EXPECT_EQ(std::string(whole->begin(), whole->end()), "2345");
  // A size of 0 yields no bytes, whatever the aligned size says.
  auto empty = archive->read_stored_content("empty");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // Offset 12 plus 100 aligned bytes passes the end of the file. The read stops at the end instead
  // of failing, returning the last 4 data bytes and the whole table block.
  auto past_end = archive->read_stored_content("past end");
  ASSERT_TRUE(past_end);
  EXPECT_EQ(std::string(past_end->begin(), past_end->end()), "CDEF" + block);
  auto missing = archive->read_stored_content("missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::EntryNotFound);
}

}  // namespace
}  // namespace kolvex
