#include "kolvex/grf/builder.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>

#include "grf_fixture.hpp"
#include "kolvex/grf/reader.hpp"
#include "kolvex/thor/reader.hpp"
#include "kolvex/thor/writer.hpp"
#include "test_support/temp_dir.hpp"

namespace kolvex {
namespace {

using grf_fixture::bytes_of;
using grf_fixture::load_u32le;

// The size of the hole that begins at `offset`; fails the test when there is none.
std::uint64_t hole_size_at(const AvailableChunkList& list, std::uint64_t offset) {
  auto hole = std::ranges::find(list.by_offset(), offset, &Hole::offset);
  EXPECT_NE(hole, list.by_offset().end()) << "no hole at " << offset;
  return hole == list.by_offset().end() ? 0 : hole->size;
}

// The names of a written table, in the order the table lists them.
std::vector<std::string> table_names(std::string_view archive) {
  std::uint64_t at = load_u32le(archive, 30) + 46;
  auto stored = archive.substr(at + 8, load_u32le(archive, at));
  auto table = inflate_stream(bytes_of(stored)).value().data;
  std::vector<std::string> names;
  for (std::size_t pos = 0; pos < table.size();) {
    std::string name(reinterpret_cast<const char*>(&table[pos]));
    names.push_back(name);
    pos += name.size() + 18;
  }
  return names;
}

class GrfBuilder : public ::testing::Test {
 protected:
  test_support::TempDir dir_;
  std::filesystem::path path_ = dir_ / "out.grf";

  GrfArchiveBuilder create() {
    return GrfArchiveBuilder::create(File::create(path_).value()).value();
  }
  GrfArchive reopen() { return GrfArchive::open(path_).value(); }
  GrfArchiveBuilder crash_safe_update(const GrfArchive& archive) {
    return GrfArchiveBuilder::open_in_place(archive, File::open_read_write(path_).value(),
                                            InPlaceUpdate::crash_safe)
        .value();
  }
  std::string contents() { return test_support::read_file(path_); }

  // A version 2.0 source archive holding `files` (name -> stored bytes, size = 100 + length).
  GrfArchive source(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string data;
    std::vector<grf_fixture::Entry> entries;
    for (const auto& [name, stored] : files) {
      auto length = static_cast<std::uint32_t>(stored.size());
      entries.push_back({.name = name,
                         .size_compressed = length,
                         .size_compressed_aligned = length,
                         .size = 100 + length,
                         .flags = 0,
                         .stored_offset = static_cast<std::uint32_t>(data.size())});
      data += stored;
    }
    auto path = dir_ / "source.grf";
    test_support::write_file(path, grf_fixture::archive(data, grf_fixture::table(entries),
                                                        static_cast<std::int32_t>(entries.size())));
    return GrfArchive::open(path).value();
  }
};

TEST_F(GrfBuilder, EmptyArchiveOnClose) {
  create();  // finishes as it goes away

  std::string bytes = contents();
  std::string empty_stream = grf_fixture::zlib("");
  std::string expected = grf_fixture::header({.table_offset = 0, .seed = 0, .raw_file_count = 7}) +
                         grf_fixture::u32le(static_cast<std::uint32_t>(empty_stream.size())) +
                         grf_fixture::u32le(0) + empty_stream;
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(bytes.substr(42, 4), std::string("\x00\x02\x00\x00", 4));
  auto archive = reopen();
  EXPECT_TRUE(archive.entries().empty());
  EXPECT_EQ(archive.file_count(), 0);
}

TEST_F(GrfBuilder, StartsAtTheFilesPosition) {
  auto file = File::create(path_).value();
  ASSERT_TRUE(file.write_all_at(0, bytes_of("prefix")));
  ASSERT_EQ(::lseek(file.fd(), 6, SEEK_SET), 6);
  {
    auto builder = GrfArchiveBuilder::create(std::move(file)).value();
    EXPECT_EQ(builder.start_offset(), 6u);
    ASSERT_TRUE(builder.add_raw_entry("a", bytes_of("xyz"), 9));
    ASSERT_TRUE(builder.finish());
  }
  std::string bytes = contents();
  EXPECT_EQ(bytes.substr(0, 6), "prefix");
  auto archive = bytes.substr(6);
  EXPECT_EQ(archive.substr(0, 16), grf_magic);
  EXPECT_EQ(archive.substr(46, 3), "xyz");
  EXPECT_EQ(load_u32le(archive, 30), 3u);  // the table right after the data
  EXPECT_EQ(table_names(archive), std::vector<std::string>{"a"});
}

TEST_F(GrfBuilder, RoundTripThroughTheReader) {
  auto src = source({{"data\\b.txt", "BBBB"}, {"data\\a.txt", "AA"}, {"data\\empty", ""}});
  {
    auto builder = create();
    for (auto name : {"data\\b.txt", "data\\a.txt", "data\\empty"}) {
      ASSERT_TRUE(builder.import_raw_entry_from_grf(src, name)) << name;
    }
    auto missing = builder.import_raw_entry_from_grf(src, "data\\missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::EntryNotFound);
    ASSERT_TRUE(builder.finish());
  }
  std::string bytes = contents();
  // Stored one after another from 46 in import order, the table block last.
  EXPECT_EQ(bytes.substr(46, 6), "BBBBAA");
  EXPECT_EQ(load_u32le(bytes, 30), 6u);
  EXPECT_EQ(load_u32le(bytes, 38), 3u + 7);
  EXPECT_EQ(bytes.size(), 46 + 6 + 8 + load_u32le(bytes, 52));

  auto archive = reopen();
  ASSERT_EQ(archive.entries().size(), 3u);
  auto b = archive.get_entry("data\\b.txt");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->offset, 46u);
  EXPECT_EQ(b->size, 104u);
  EXPECT_EQ(b->size_compressed, 4u);
  EXPECT_EQ(b->size_compressed_aligned, 4u);
  EXPECT_EQ(b->flags, 1u);  // every entry is written as a file, whatever its source said
  EXPECT_EQ(archive.get_entry("data\\a.txt")->offset, 50u);
  EXPECT_EQ(archive.read_stored_content("data\\a.txt").value(),
            std::vector<std::uint8_t>({'A', 'A'}));
  // An empty source entry is written with no stored bytes.
  auto empty = archive.get_entry("data\\empty");
  EXPECT_EQ(empty->size, 100u);
  EXPECT_EQ(empty->size_compressed, 0u);
}

TEST_F(GrfBuilder, ImportsRunsOfEntriesInOnePiece) {
  // a and b follow one another, c lies after a gap, cut's region runs past the file's end.
  std::string data = "AAAABBxxCCC";
  std::vector<grf_fixture::Entry> listed{
      {.name = "a", .size_compressed = 4, .size_compressed_aligned = 4, .size = 40},
      {.name = "b", .size_compressed = 2, .size_compressed_aligned = 2, .stored_offset = 4},
      {.name = "c", .size_compressed = 3, .size_compressed_aligned = 3, .stored_offset = 8},
      {.name = "cut", .size_compressed = 9000, .size_compressed_aligned = 9000, .stored_offset = 9},
  };
  auto source_path = dir_ / "runs.grf";
  test_support::write_file(source_path, grf_fixture::archive(data, grf_fixture::table(listed), 4));
  auto src = GrfArchive::open(source_path).value();
  std::vector<GrfFileEntry> entries;
  for (auto name : {"a", "b", "c", "cut"}) entries.push_back(*src.get_entry(name));
  {
    auto builder = create();
    ASSERT_TRUE(builder.add_raw_entry("b", bytes_of("old"), 3));
    ASSERT_TRUE(builder.import_raw_entries_from_grf(src, entries));
    const auto& built = builder.entries();
    EXPECT_EQ(built.at("a").offset, 49u);  // a and b together after the old b
    EXPECT_EQ(built.at("b").offset, 53u);
    EXPECT_EQ(built.at("c").offset, 46u);  // in the region the old b gave back
    EXPECT_EQ(built.at("a").size, 40u);
    ASSERT_TRUE(builder.finish());
  }
  auto archive = reopen();
  for (auto name : {"a", "b", "c", "cut"}) {
    auto stored = archive.read_stored_content(name).value();
    auto expected = src.read_stored_content(name).value();
    EXPECT_EQ(stored, expected) << name;
  }
  EXPECT_EQ(contents().substr(46, 9), "CCCAAAABB");
}

TEST_F(GrfBuilder, AnImportThatFailsKeepsTheEntriesItCopiedBeforeTheFailure) {
  std::vector<grf_fixture::Entry> listed{
      {.name = "b", .size_compressed = 2, .size_compressed_aligned = 2},
      {.name = "a", .size_compressed = 3, .size_compressed_aligned = 3, .stored_offset = 4},
      {.name = "c", .size_compressed = 1, .size_compressed_aligned = 1, .stored_offset = 8},
  };
  auto source_path = dir_ / "source.grf";
  test_support::write_file(source_path,
                           grf_fixture::archive("BBxxAAAxC", grf_fixture::table(listed), 3));
  auto src = GrfArchive::open(source_path).value();
  std::vector<GrfFileEntry> entries;
  for (auto name : {"b", "a", "c"}) entries.push_back(*src.get_entry(name));
  entries[2].size = std::uint64_t{1} << 33;  // past what a table can hold

  auto builder = create();
  EXPECT_FALSE(builder.import_raw_entries_from_grf(src, entries));
  EXPECT_EQ(builder.entries().size(), 2u);
  EXPECT_EQ(builder.entries().at("a").offset, 48u);
  EXPECT_EQ(builder.entries().at("b").offset, 46u);
}

TEST_F(GrfBuilder, PlanningGivesTheLayoutOfAnImportAndLeavesTheCopiesToTheCaller) {
  // a and b follow one another, c lies after a gap, cut's region runs past the file's
  // end, empty has no bytes.
  std::string data = "AAAABBxxCCC";
  std::vector<grf_fixture::Entry> listed{
      {.name = "a", .size_compressed = 4, .size_compressed_aligned = 4, .size = 40},
      {.name = "b", .size_compressed = 2, .size_compressed_aligned = 2, .stored_offset = 4},
      {.name = "c", .size_compressed = 3, .size_compressed_aligned = 3, .stored_offset = 8},
      {.name = "cut",
       .size_compressed = 9000,
       .size_compressed_aligned = 9000,
       .size = 9,
       .stored_offset = 9},
      {.name = "empty", .stored_offset = 11},
  };
  auto source_path = dir_ / "runs.grf";
  test_support::write_file(source_path, grf_fixture::archive(data, grf_fixture::table(listed), 5));
  auto src = GrfArchive::open(source_path).value();
  std::vector<GrfFileEntry> entries;
  for (auto name : {"a", "b", "c", "cut", "empty"}) entries.push_back(*src.get_entry(name));

  auto build = [&](const std::filesystem::path& path, bool plan) {
    auto builder = GrfArchiveBuilder::create(File::create(path).value()).value();
    EXPECT_TRUE(builder.add_raw_entry("b", bytes_of("old"), 3));
    std::vector<PlannedCopy> copies;
    if (plan) {
      copies = builder.plan_raw_entries_from_grf(src, entries).value();
    } else {
      EXPECT_TRUE(builder.import_raw_entries_from_grf(src, entries));
    }
    auto entries_built = builder.entries();
    EXPECT_TRUE(builder.finish());
    for (const auto& copy : copies) {
      EXPECT_TRUE(src.file().copy_range_to(copy.source_offset, copy.target.length, builder.file(),
                                           copy.target.position));
    }
    return std::make_tuple(entries_built, builder.written(), copies);
  };
  auto [imported, imported_writes, no_copies] = build(dir_ / "imported.grf", false);
  auto [planned, planned_writes, copies] = build(dir_ / "planned.grf", true);

  EXPECT_EQ(test_support::read_file(dir_ / "planned.grf"),
            test_support::read_file(dir_ / "imported.grf"));
  EXPECT_EQ(planned.size(), imported.size());
  EXPECT_TRUE(no_copies.empty());
  // a and b together after the old b, c in the region b gave back, what the file holds
  // of cut after them; empty takes no bytes.
  std::uint64_t source_size = std::filesystem::file_size(source_path);
  std::vector<PlannedCopy> expected{{46, {49, 6}}, {54, {46, 3}}, {55, {55, source_size - 55}}};
  ASSERT_EQ(copies.size(), 4u);
  EXPECT_EQ(std::vector(copies.begin(), copies.begin() + 3), expected);
  EXPECT_EQ(copies[3].target.length, 0u);
  // The import wrote what it copied; the plan wrote none of it (c's region is where
  // both wrote the old b).
  auto overlaps = [](const std::vector<FileRegion>& regions, FileRegion region) {
    return std::ranges::any_of(regions, [&](const FileRegion& written) {
      return written.position < region.position + region.length &&
             region.position < written.position + written.length;
    });
  };
  for (const auto& copy : {copies[0], copies[2]}) {
    EXPECT_TRUE(overlaps(imported_writes, copy.target));
    EXPECT_FALSE(overlaps(planned_writes, copy.target));
  }
}

TEST_F(GrfBuilder, ImportsStoredBytesFromAThorPatch) {
  auto patch_path = dir_ / "patch.thor";
  {
    auto writer = ThorWriter::create(patch_path, {.use_grf_merging = true}).value();
    ASSERT_TRUE(writer.add_file("data\\new.txt", bytes_of("fresh content")));
    ASSERT_TRUE(writer.add_file("data\\empty.txt", {}));
    ASSERT_TRUE(writer.add_removal("data\\gone.txt"));
    ASSERT_TRUE(writer.finish());
  }
  auto patch = ThorArchive::open(patch_path).value();
  {
    auto builder = create();
    ASSERT_TRUE(builder.import_raw_entry_from_thor(patch, "data\\new.txt"));
    ASSERT_TRUE(builder.import_raw_entry_from_thor(patch, "data\\empty.txt"));
    auto missing = builder.import_raw_entry_from_thor(patch, "data\\missing.txt");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::EntryNotFound);
    ASSERT_TRUE(builder.finish());
  }
  auto archive = reopen();
  auto entry = archive.get_entry("data\\new.txt");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->size, 13u);
  // Copied as stored, not recompressed: the same zlib stream as in the patch.
  EXPECT_EQ(archive.read_stored_content("data\\new.txt").value(),
            patch.read_stored_content("data\\new.txt").value());
  auto stored = archive.read_stored_content("data\\new.txt").value();
  EXPECT_EQ(inflate_stream(stored).value().data,
            std::vector<std::uint8_t>(bytes_of("fresh content").begin(),
                                      bytes_of("fresh content").end()));
  EXPECT_TRUE(archive.get_entry("data\\empty.txt"));
}

TEST_F(GrfBuilder, TableOrderedByUtf8Bytes) {
  {
    auto builder = create();
    // Windows-1252 would put the euro sign (0x80) before e-acute (0xE9); UTF-8 does not.
    for (auto name : {"z", "\u20ac", "\u00e9", "a\\b", "a.b", "a", "B"}) {
      ASSERT_TRUE(builder.add_raw_entry(name, bytes_of("x"), 1));
    }
  }
  EXPECT_EQ(table_names(contents()),
            (std::vector<std::string>{"B", "a", "a.b", "a\\b", "z", "\xe9", "\x80"}));
  EXPECT_TRUE(reopen().get_entry("\u20ac"));
}

TEST_F(GrfBuilder, ReplacingAndRemoving) {
  auto builder = create();
  ASSERT_TRUE(builder.add_raw_entry("a", bytes_of("1111"), 4));
  ASSERT_TRUE(builder.add_raw_entry("b", bytes_of("22"), 2));
  // "a" is not last: growing moves it to the end and frees its old region.
  ASSERT_TRUE(builder.add_raw_entry("a", bytes_of("333333"), 6));
  EXPECT_EQ(builder.entries().at("a").offset, 52u);
  EXPECT_EQ(builder.entries().at("a").size_compressed, 6u);
  EXPECT_EQ(builder.entries().size(), 2u);
  EXPECT_EQ(hole_size_at(builder.chunks(), 46), 4u);
  // The same name again at the same length stays where it is: it is last.
  ASSERT_TRUE(builder.add_raw_entry("a", bytes_of("444444"), 6));
  EXPECT_EQ(builder.entries().at("a").offset, 52u);

  EXPECT_FALSE(builder.remove_file("missing").value());
  EXPECT_EQ(builder.entries().size(), 2u);
  EXPECT_TRUE(builder.remove_file("b").value());
  // b's region merged with the hole before it.
  EXPECT_EQ(hole_size_at(builder.chunks(), 46), 6u);
  ASSERT_TRUE(builder.finish());

  auto archive = reopen();
  EXPECT_EQ(archive.entries().size(), 1u);
  auto stored = archive.read_stored_content("a").value();
  EXPECT_EQ(std::string(stored.begin(), stored.end()), "444444");
}

TEST_F(GrfBuilder, InPlaceUpdate) {
  {
    auto builder = create();
    ASSERT_TRUE(builder.add_raw_entry("grow", bytes_of("GG"), 2));
    ASSERT_TRUE(builder.add_raw_entry("keep", bytes_of("KKKK"), 4));
    ASSERT_TRUE(builder.add_raw_entry("gone", bytes_of("XXX"), 3));
  }
  std::string before = contents();
  {
    auto archive = reopen();
    auto builder = GrfArchiveBuilder::open_in_place(archive, File::open_read_write(path_).value());
    ASSERT_TRUE(builder) << builder.error().display();
    EXPECT_EQ(builder->chunks().end(), 46u + 9);  // the old table counts as free space
    EXPECT_TRUE(builder->remove_file("gone").value());
    // "grow" cannot grow where it is: it moves to the end, over the old table.
    ASSERT_TRUE(builder->add_raw_entry("grow", bytes_of("ggggg"), 5));
    // "new" takes the best-fitting hole: the start of grow's old region.
    ASSERT_TRUE(builder->add_raw_entry("new", bytes_of("N"), 1));
    ASSERT_TRUE(builder->finish());
  }
  std::string after = contents();
  auto archive = reopen();
  EXPECT_EQ(archive.entries().size(), 3u);
  EXPECT_EQ(archive.get_entry("new")->offset, 46u);
  EXPECT_EQ(archive.get_entry("keep")->offset, 48u);
  EXPECT_EQ(archive.get_entry("grow")->offset, 52u);
  EXPECT_FALSE(archive.get_entry("gone"));
  EXPECT_EQ(after.substr(46, 11), "NGKKKKggggg");
  EXPECT_EQ(load_u32le(after, 30), 11u);
  EXPECT_EQ(table_names(after), (std::vector<std::string>{"grow", "keep", "new"}));
  // The file never shrinks: what lay beyond the new table stays.
  EXPECT_GE(after.size(), before.size());
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> holes_by_offset(
    const AvailableChunkList& list) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> holes;
  for (const Hole& hole : list.by_offset()) holes.emplace_back(hole.offset, hole.size);
  return holes;
}

std::uint64_t hole_bytes(const AvailableChunkList& list) {
  std::uint64_t total = 0;
  for (auto [offset, size] : holes_by_offset(list)) total += size;
  return total;
}

// What the archive lists, name -> stored bytes, as a reader sees it.
std::map<std::string, std::string> stored_contents(const GrfArchive& archive) {
  std::map<std::string, std::string> contents;
  for (const GrfFileEntry& entry : archive.entries()) {
    auto stored = archive.read_stored_content(entry.relative_path).value();
    contents.emplace(entry.relative_path, std::string(stored.begin(), stored.end()));
  }
  return contents;
}

TEST_F(GrfBuilder, CrashSafeUpdateWritesOverNothingTheDiskStillLists) {
  {
    auto builder = create();
    ASSERT_TRUE(builder.add_raw_entry("keep", bytes_of("KKKK"), 4));
    ASSERT_TRUE(builder.add_raw_entry("grow", bytes_of("GG"), 2));
    ASSERT_TRUE(builder.add_raw_entry("gone", bytes_of("XXX"), 3));
    ASSERT_TRUE(builder.add_raw_entry("shrink", bytes_of("SSSS"), 4));
  }
  std::string before = contents();
  std::map<std::string, std::string> old_contents = stored_contents(reopen());
  auto snapshot_opens_as_old = [&] {
    // A process killed now leaves the file as it is: it must still be the old archive.
    auto copy = dir_ / "snapshot.grf";
    test_support::write_file(copy, contents());
    auto archive = GrfArchive::open(copy);
    ASSERT_TRUE(archive) << archive.error().display();
    EXPECT_EQ(stored_contents(*archive), old_contents);
  };
  {
    auto archive = reopen();
    auto builder = GrfArchiveBuilder::open_in_place(archive, File::open_read_write(path_).value(),
                                                    InPlaceUpdate::crash_safe);
    ASSERT_TRUE(builder) << builder.error().display();
    // Nothing is free: the old table block is reserved up to the file's end.
    EXPECT_EQ(hole_bytes(builder->chunks()), 0u);
    EXPECT_EQ(builder->chunks().end(), before.size());
    EXPECT_TRUE(builder->remove_file("gone").value());
    ASSERT_TRUE(builder->add_raw_entry("shrink", bytes_of("s"), 1));
    ASSERT_TRUE(builder->add_raw_entry("grow", bytes_of("ggggg"), 5));
    // Regions still listed on disk are not handed out again; new space is.
    EXPECT_EQ(hole_bytes(builder->chunks()), 0u);
    ASSERT_TRUE(builder->add_raw_entry("new", bytes_of("N"), 1));
    ASSERT_TRUE(builder->add_raw_entry("new", bytes_of("NN"), 2));  // its first region is fresh
    EXPECT_EQ(hole_bytes(builder->chunks()), 1u);
    EXPECT_EQ(builder->entries().at("shrink").offset, before.size());
    snapshot_opens_as_old();
    ASSERT_TRUE(builder->finish());
  }
  std::string after = contents();
  EXPECT_EQ(after.substr(0, before.size()).substr(46), before.substr(46));
  auto archive = reopen();
  EXPECT_EQ(stored_contents(archive),
            (std::map<std::string, std::string>{
                {"grow", "ggggg"}, {"keep", "KKKK"}, {"new", "NN"}, {"shrink", "s"}}));

  // The next update finds what this one left unused as holes.
  auto next = crash_safe_update(archive);
  // grow, gone, shrink and the old table, side by side.
  EXPECT_EQ(hole_size_at(next.chunks(), 50), before.size() - 50);
}

TEST_F(GrfBuilder, CrashSafeUpdateReservesATableBetweenEntries) {
  // A table that an earlier update put into a hole, between two entries.
  std::string table = grf_fixture::table(
      {{.name = "a", .size_compressed = 4, .size_compressed_aligned = 4, .stored_offset = 0},
       {.name = "b", .size_compressed = 4, .size_compressed_aligned = 4, .stored_offset = 100}});
  std::string block = grf_fixture::table_block(table);
  ASSERT_LT(block.size(), 70u);  // leaves a hole of 20 bytes after it
  std::string data = "AAAA" + std::string(6, 'h') + block;
  data.resize(100, 'h');
  data += "BBBB";
  std::string file = grf_fixture::header({.table_offset = 10, .raw_file_count = 9}) + data;
  test_support::write_file(path_, file);
  auto archive = reopen();
  ASSERT_EQ(archive.entries().size(), 2u);
  auto builder = crash_safe_update(archive);
  std::uint64_t table_end = 46 + 10 + block.size();
  EXPECT_EQ(holes_by_offset(builder.chunks()),
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{50, 6},
                                                                  {table_end, 146 - table_end}}));
  ASSERT_TRUE(builder.add_raw_entry("c", bytes_of(std::string(20, 'c')), 20));
  ASSERT_TRUE(builder.finish());
  EXPECT_EQ(contents().substr(56, block.size()), block);
  EXPECT_EQ(reopen().get_entry("c")->offset, table_end);
}

TEST_F(GrfBuilder, CrashSafeUpdateReservesATableCutShortOnlyToTheFilesEnd) {
  // The table block declares 4000 more stored bytes than the file holds after it.
  std::string block = grf_fixture::table_block(grf_fixture::table(
      {{.name = "a", .size_compressed = 4, .size_compressed_aligned = 4, .stored_offset = 0}}));
  std::string declared = grf_fixture::u32le(grf_fixture::load_u32le(block, 0) + 4000);
  std::string file = grf_fixture::header({.table_offset = 4, .raw_file_count = 8}) + "AAAA" +
                     declared + block.substr(4);
  test_support::write_file(path_, file);
  auto archive = reopen();
  ASSERT_EQ(archive.entries().size(), 1u);
  auto builder = crash_safe_update(archive);
  EXPECT_EQ(builder.chunks().end(), file.size());
  ASSERT_TRUE(builder.add_raw_entry("b", bytes_of("BB"), 2));
  EXPECT_EQ(builder.entries().at("b").offset, file.size());
  // Killed now: the old table, read up to its declared size, takes in the new bytes
  // after its stream and still lists what it did.
  auto unchanged = reopen();
  EXPECT_EQ(unchanged.entries().size(), 1u);
  EXPECT_TRUE(unchanged.get_entry("a"));
}

TEST_F(GrfBuilder, RefusesVersionOneArchivesInPlace) {
  auto old = grf_fixture::header({.raw_file_count = 7, .version_minor = 3, .version_major = 1}) +
             "old data";
  test_support::write_file(path_, old);
  auto archive = reopen();
  auto builder = GrfArchiveBuilder::open_in_place(archive, File::open_read_write(path_).value());
  ASSERT_FALSE(builder);
  EXPECT_EQ(builder.error().display(), "failed to serialize data: Wrong file format version");
  EXPECT_EQ(contents(), old);
}

TEST_F(GrfBuilder, UnencodableNameStopsBeforeTheTable) {
  auto builder = create();
  ASSERT_TRUE(builder.add_raw_entry("data\\\u03a9.txt", bytes_of("abc"), 3));
  auto finished = builder.finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().display(), "failed to serialize data: Encoding failed");
  EXPECT_TRUE(builder.finish());  // once only
  auto after = builder.add_raw_entry("late", bytes_of("x"), 1);
  EXPECT_FALSE(after);
  // Nothing but the data: no table, and the zero placeholder header.
  EXPECT_EQ(contents(), std::string(46, '\0') + "abc");
  EXPECT_FALSE(GrfArchive::open(path_));
}

TEST_F(GrfBuilder, RefusesWhatExceedsThirtyTwoBits) {
  {
    auto builder = create();
    auto too_large = builder.add_raw_entry("big", bytes_of("x"), 1ull << 32);
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error().kind(), ErrorKind::TryFromIntError);
    EXPECT_TRUE(builder.entries().empty());
  }
  // An archive whose last entry ends past 4 GiB: nothing more can be placed after it.
  auto far = grf_fixture::archive(
      "",
      grf_fixture::table(
          {{.name = "far", .size_compressed_aligned = 0x100, .stored_offset = 0xFFFFFFF0}}),
      1);
  test_support::write_file(path_, far);
  auto archive = reopen();
  auto builder =
      GrfArchiveBuilder::open_in_place(archive, File::open_read_write(path_).value()).value();
  auto beyond = builder.add_raw_entry("next", bytes_of("abc"), 3);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().kind(), ErrorKind::TryFromIntError);
  EXPECT_FALSE(builder.entries().contains("next"));
  auto finished = builder.finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().kind(), ErrorKind::TryFromIntError);
  EXPECT_EQ(contents(), far);  // neither data nor table nor header written
}

}  // namespace
}  // namespace kolvex
