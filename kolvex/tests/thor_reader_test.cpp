/*
 * Exercises ThorArchive::open and the readers built on it, using archives assembled byte by byte
 * with thor_fixture so that cut headers, truncated tables, negative sizes and offsets outside the
 * file can be produced. open either parses the header and then the single-file block or the
 * deflated multiple-files table into entries looked up by exact name, or returns an error whose
 * kind and message the cases pin down. The read tests then check read_file_content,
 * read_stored_content, extract_file and check_entry entry by entry, including that a damaged entry
 * fails on its own while the others stay readable.
 */
#include <gtest/gtest.h>

#include "kolvex/thor/reader.hpp"
#include "thor_fixture.hpp"

namespace kolvex {
namespace {

using namespace thor_fixture;

std::string text(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// For cases that only need the Result; the temporary directory is removed when this function
// returns.
Result<ThorArchive> open_bytes(const Bytes& bytes) {
  test_support::TempDir dir;
  return ThorArchive::open(write(dir, bytes));  // the open descriptor outlives the name
}

// Throws with the error's debug text, so a test that needs a working archive stops with the reason
// it failed to open.
ThorArchive open_ok(const test_support::TempDir& dir, const Bytes& bytes) {
  auto archive = ThorArchive::open(write(dir, bytes));
  if (!archive) throw std::runtime_error(archive.error().debug());
  return std::move(*archive);
}

struct BadArchive {
  const char* what;
  Bytes bytes;
  ErrorKind kind;
  std::string message;  // empty: any message of the decompressor
};

// With an empty target name the header is 32 bytes: the 24-byte magic, the merge flag, the 4-byte
// count, the 2-byte mode and the name length. The 8-byte table descriptor follows, so the table
// and data can start no earlier than offset 40. That is why 39 counts as inside the descriptor.
TEST(ThorOpen, RejectsMalformedHeadersAndTables) {
  Header header;
  auto valid_table = archive_of({{"a.txt", "content"}});
  // The length byte `n` is written regardless of how many name bytes follow, so n = 10 with "abc"
  // declares seven bytes the file does not have.
  auto header_with_n = [](std::uint8_t n, std::string_view name) {
    return Bytes(magic) + '\0' + le<std::uint32_t>(1) + le(multiple_files) + le(n) + Bytes(name);
  };
  auto with_mode = [&](std::uint16_t mode) {
    MultipleFiles archive = valid_table;
    archive.header.mode = mode;
    return archive.bytes();
  };
  auto multiple_with_table = [&](Bytes plain_table) {
    MultipleFiles archive{header, "", zlib(plain_table)};
    return archive.bytes();
  };
  auto wrong_magic = valid_table.bytes();
  // Byte 5 falls inside the 24-byte magic.
  wrong_magic[5] = 'c';
  auto corrupt_table = valid_table;
  // Two bytes inside the deflated table are flipped, which makes the table's stream fail to
  // decompress.
  corrupt_table.stored_table[4] ^= 0x55;
  corrupt_table.stored_table[5] ^= 0x55;
  // The descriptor claims three bytes fewer than the stored table stream, so the inflater runs out
  // of input before the stream ends.
  auto truncated_table = valid_table.bytes_with(
      static_cast<std::int32_t>(valid_table.stored_table.size() - 3),
      static_cast<std::int32_t>(valid_table.data_offset() + valid_table.data.size()));

  const std::string parse = "Failed to parse THOR header";
  const std::vector<BadArchive> cases = {
      {"31 bytes, magic first", Bytes(magic) + Bytes(7, '\0'), ErrorKind::ParsingError, parse},
      {"empty file", "", ErrorKind::ParsingError, parse},
      // Long enough for the fields after the magic, were they read from the start.
      {"20 bytes", Bytes(magic.substr(0, 20)), ErrorKind::ParsingError, parse},
      {"wrong magic", wrong_magic, ErrorKind::ParsingError, parse},
      {"target name past the end", header_with_n(10, "abc"), ErrorKind::ParsingError, parse},
      {"target name not UTF-8", Header{.target_grf_name = "d\xE9.grf"}.bytes() + Bytes(8, '\0'),
       ErrorKind::ParsingError, parse},
      {"mode 0x130", with_mode(0x130), ErrorKind::ParsingError, "Invalid THOR header mode"},
      {"mode 0", with_mode(0), ErrorKind::ParsingError, "Invalid THOR header mode"},
      {"single file, nothing after the header", Header{.mode = single_file}.bytes(),
       ErrorKind::ParsingError, "Failed to parse THOR file table"},
      {"single file, block cut before its name length",
       Header{.mode = single_file}.bytes() + Bytes(9, '\0'), ErrorKind::ParsingError,
       "Failed to parse THOR file entry"},
      {"single file, name past the end",
       single_file_archive({}, 0, 0, "name.txt", "").substr(0, 32 + 10 + 7),
       ErrorKind::ParsingError, "Failed to parse THOR file entry"},
      {"single file, negative stored size", single_file_archive({}, -8, 0, "a", zlib("")),
       ErrorKind::ParsingError, "Failed to parse THOR file entry"},
      {"single file, negative size", single_file_archive({}, 8, -1, "a", zlib("")),
       ErrorKind::ParsingError, "Failed to parse THOR file entry"},
      {"multiple files, descriptor cut", header.bytes() + Bytes(7, '\0'), ErrorKind::ParsingError,
       "Failed to parse THOR file table"},
      {"table offset inside the descriptor", valid_table.bytes_with(10, 39),
       ErrorKind::ParsingError, "Invalid THOR file table offset"},
      {"negative table offset", valid_table.bytes_with(10, -40), ErrorKind::ParsingError,
       "Invalid THOR file table offset"},
      {"negative table size", valid_table.bytes_with(-1, 40), ErrorKind::ParsingError,
       "Failed to parse THOR file table"},
      {"corrupt table stream", corrupt_table.bytes(), ErrorKind::IoError, ""},
      {"table stream cut short", truncated_table, ErrorKind::IoError, ""},
      {"no table stream at all", valid_table.bytes_with(0, 40), ErrorKind::IoError, ""},
      {"later entry's name past the end",
       multiple_with_table(table_entry("a", 40, 0, 0) + le<std::uint8_t>(5) + "abc"),
       ErrorKind::ParsingError, "Failed to parse THOR file entries"},
      {"negative stored size in an entry",
       multiple_with_table(table_entry("a", 40, 0, 0) + table_entry("b", 40, -2, 0)),
       ErrorKind::ParsingError, "Failed to parse THOR file entries"},
      {"negative size in the first entry", multiple_with_table(table_entry("a", 40, 0, -5)),
       ErrorKind::ParsingError, "Failed to parse THOR file entries"},
  };
  // Every case must fail with the expected kind. The message is also compared when the case gives
  // one; the debug text is printed on a kind mismatch.
  for (const auto& c : cases) {
    auto archive = open_bytes(c.bytes);
    ASSERT_FALSE(archive) << c.what;
    EXPECT_EQ(archive.error().kind(), c.kind) << c.what << ": " << archive.error().debug();
    if (!c.message.empty()) {
      EXPECT_EQ(archive.error().message(), c.message) << c.what;
    }
  }
}

// A path that does not exist is an IoError, not a parsing error.
TEST(ThorOpen, MissingFileIsAnIoError) {
  test_support::TempDir dir;
  auto archive = ThorArchive::open(dir / "absent.thor");
  ASSERT_FALSE(archive);
  EXPECT_EQ(archive.error().kind(), ErrorKind::IoError);
}

// Every strict prefix of the first entry fails to open, whether it is a normal entry or a removal.
// For "data\\a.txt" that means lengths 1 to 23 of its 24 bytes: length byte, 10 name bytes, flag,
// and three 4-byte fields.
TEST(ThorOpen, FirstEntryCutShortAnywhereFails) {
  for (const Bytes& entry : {table_entry("data\\a.txt", 40, 3, 4), removal_entry("gone.txt")}) {
    for (std::size_t length = 1; length < entry.size(); ++length) {
      MultipleFiles archive{{}, "", zlib(entry.substr(0, length))};
      auto opened = open_bytes(archive.bytes());
      ASSERT_FALSE(opened) << length;
      EXPECT_EQ(opened.error().message(), "Failed to parse THOR file entries") << length;
    }
  }
}

// A cut later entry is dropped without error, unlike a cut first entry. The literals are split
// after "\x03" because a hex escape would otherwise swallow the following "abc" as digits. The
// second one is 9 bytes: length, name, flag and four of the offset field's bytes.
TEST(ThorOpen, LaterEntryCutAfterItsNameEndsTheTableQuietly) {
  auto first = table_entry("a.txt", 40, 0, 0);
  for (const Bytes& cut : {Bytes("\x03"
                                 "abc"),
                           Bytes("\x03"
                                 "abc\0"
                                 "12345",
                                 9)}) {
    test_support::TempDir dir;
    MultipleFiles archive{{}, "", zlib(first + cut)};
    auto thor = open_ok(dir, archive.bytes());
    ASSERT_EQ(thor.entries().size(), 1u);
    EXPECT_NE(thor.get_entry("a.txt"), nullptr);
  }
}

// The expected offset is 32 + 8 (header with the "data.grf" target) + 10 (flag, two sizes, name
// length) + 12 name bytes. Byte 0x80 is stored raw in Windows-1252, yet the entry is found under
// the UTF-8 name with U+20AC. The header's file_count of 7 is reported as stored, although only
// one entry exists.
TEST(ThorOpen, SingleFileArchive) {
  test_support::TempDir dir;
  auto data = zlib("hello, world");
  Header header{.use_grf_merging = 1, .file_count = 7, .target_grf_name = "data.grf"};
  auto thor = open_ok(dir, single_file_archive(header, static_cast<std::int32_t>(data.size()), 12,
                                               "dir\\\x80uro.txt", data));
  EXPECT_TRUE(thor.use_grf_merging());
  EXPECT_EQ(thor.target_grf_name(), "data.grf");
  EXPECT_EQ(thor.file_count(), 7u);
  EXPECT_EQ(thor.mode(), ThorMode::SingleFile);
  ASSERT_EQ(thor.entries().size(), 1u);
  auto entry = thor.get_entry("dir\\\u20ACuro.txt");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->relative_path, "dir\\\u20ACuro.txt");
  EXPECT_EQ(entry->offset, 32u + 8 + 10 + 12);
  EXPECT_EQ(entry->size, 12u);
  EXPECT_EQ(entry->size_compressed, data.size());
  EXPECT_FALSE(entry->is_removed);
  EXPECT_EQ(text(thor.read_file_content(entry->relative_path).value()), "hello, world");
}

// Only the byte value 1 turns merging on; 2 and 255 read as off.
TEST(ThorOpen, OnlyByteOneMeansMerging) {
  for (std::uint8_t flag : {0, 1, 2, 255}) {
    test_support::TempDir dir;
    auto thor = open_ok(dir, archive_of({}, {}, Header{.use_grf_merging = flag}).bytes());
    EXPECT_EQ(thor.use_grf_merging(), flag == 1) << int(flag);
  }
}

// a.txt appears twice, and the later entry (300, 50, 60) replaces the earlier one, so 4 table
// records give 3 entries. The removal reads back with offset and sizes of zero.
TEST(ThorOpen, TableEntriesRemovalsAndRepeatedNames) {
  test_support::TempDir dir;
  // A removal takes 2 + k bytes: the next entry's length byte follows its flags.
  auto table = table_entry("a.txt", 100, 10, 20) + removal_entry("old\\gone.bmp") +
               table_entry("b\\c.txt", 200, 30, 40) + table_entry("a.txt", 300, 50, 60);
  MultipleFiles archive{{.file_count = 3, .target_grf_name = "rdata.grf"}, "", zlib(table)};
  auto thor = open_ok(dir, archive.bytes());
  EXPECT_EQ(thor.mode(), ThorMode::MultipleFiles);
  EXPECT_FALSE(thor.use_grf_merging());
  EXPECT_EQ(thor.target_grf_name(), "rdata.grf");
  ASSERT_EQ(thor.entries().size(), 3u);

  auto a = thor.get_entry("a.txt");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(std::tie(a->offset, a->size_compressed, a->size), std::tuple(300u, 50u, 60u));
  auto gone = thor.get_entry("old\\gone.bmp");
  ASSERT_NE(gone, nullptr);
  EXPECT_TRUE(gone->is_removed);
  EXPECT_EQ(std::tie(gone->offset, gone->size_compressed, gone->size), std::tuple(0u, 0u, 0u));
  auto c = thor.get_entry("b\\c.txt");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::tie(c->offset, c->size_compressed, c->size), std::tuple(200u, 30u, 40u));
  EXPECT_EQ(thor.get_entry("B\\C.TXT"), nullptr);  // names are exact
  EXPECT_EQ(thor.get_entry("b/c.txt"), nullptr);
}

// A table stream that inflates to zero bytes is accepted and yields an archive with no entries,
// not an error.
TEST(ThorOpen, TableThatInflatesToNothingHasNoEntries) {
  test_support::TempDir dir;
  auto thor = open_ok(dir, MultipleFiles{{}, "", zlib("")}.bytes());
  EXPECT_TRUE(thor.entries().empty());
}

// A removed entry reads as empty content and as an empty stored stream. The stored bytes of a live
// entry are exactly the deflated stream. extract_file replaces a longer existing file completely,
// and a missing parent directory is an IoError rather than being created.
TEST(ThorRead, ContentStoredBytesAndExtraction) {
  test_support::TempDir dir;
  auto archive =
      archive_of({{"one.txt", std::string(5000, 'x') + "end"}, {"empty.txt", ""}}, {"removed.txt"});
  auto thor = open_ok(dir, archive.bytes());

  EXPECT_EQ(text(thor.read_file_content("one.txt").value()), std::string(5000, 'x') + "end");
  EXPECT_EQ(text(thor.read_file_content("empty.txt").value()), "");
  EXPECT_EQ(text(thor.read_file_content("removed.txt").value()), "");
  auto stored = thor.read_stored_content("one.txt");
  EXPECT_EQ(text(stored.value()), zlib(std::string(5000, 'x') + "end"));
  EXPECT_TRUE(thor.read_stored_content("removed.txt").value().empty());

  test_support::write_file(dir / "out.txt", "previous, longer content");
  ASSERT_TRUE(thor.extract_file("one.txt", dir / "out.txt"));
  EXPECT_EQ(test_support::read_file(dir / "out.txt"), std::string(5000, 'x') + "end");
  auto no_directory = thor.extract_file("one.txt", dir / "missing" / "out.txt");
  ASSERT_FALSE(no_directory);
  EXPECT_EQ(no_directory.error().kind(), ErrorKind::IoError);
}

// Lookup is exact: "A.txt" does not find "a.txt". A failed extraction leaves no file behind.
TEST(ThorRead, UnknownNameIsEntryNotFound) {
  test_support::TempDir dir;
  auto thor = open_ok(dir, archive_of({{"a.txt", "a"}}).bytes());
  EXPECT_EQ(thor.read_file_content("A.txt").error().kind(), ErrorKind::EntryNotFound);
  EXPECT_EQ(thor.read_stored_content("b.txt").error().kind(), ErrorKind::EntryNotFound);
  EXPECT_EQ(thor.extract_file("b.txt", dir / "b.txt").error().kind(), ErrorKind::EntryNotFound);
  EXPECT_FALSE(std::filesystem::exists(dir / "b.txt"));
}

// "short" and "long" share the stream of the 11-byte text but declare 10 and 12. "corrupt" has two
// bytes flipped mid-stream and declares 300 + 4 = 304. "nothing stored" points at valid data with
// zero stored bytes. "past the end" sits at offset 1,000,000.
TEST(ThorRead, BadEntriesFailAloneAndLeaveTheOthersReadable) {
  test_support::TempDir dir;
  auto good = zlib("good content");
  auto eleven = zlib("eleven byte");
  auto corrupt = zlib(std::string(300, 'q') + "tail");
  corrupt[corrupt.size() / 2] ^= 0x5A;
  corrupt[corrupt.size() / 2 + 1] ^= 0x5A;
  MultipleFiles archive{{}, good + eleven + corrupt};
  std::uint32_t at = archive.data_offset();
  auto n = [](const Bytes& b) { return static_cast<std::int32_t>(b.size()); };
  auto eleven_at = at + static_cast<std::uint32_t>(good.size());
  auto corrupt_at = eleven_at + static_cast<std::uint32_t>(eleven.size());
  archive.stored_table =
      zlib(table_entry("good", at, n(good), 12) + table_entry("short", eleven_at, n(eleven), 10) +
           table_entry("long", eleven_at, n(eleven), 12) +
           table_entry("corrupt", corrupt_at, n(corrupt), 304) +
           table_entry("nothing stored", at, 0, 10) +
           table_entry("past the end", 1'000'000, n(good), 12));
  auto thor = open_ok(dir, archive.bytes());

  for (const char* name : {"short", "long"}) {
    auto content = thor.read_file_content(name);
    ASSERT_FALSE(content) << name;
    EXPECT_EQ(content.error().display(),
              "failed to parse archive: Decompressed content is not as expected");
  }
  for (const char* name : {"corrupt", "past the end"}) {
    auto content = thor.read_file_content(name);
    ASSERT_FALSE(content) << name;
    EXPECT_EQ(content.error().kind(), ErrorKind::IoError) << name;
  }
  // The stored bytes of a damaged entry are handed out unchecked, but only whole: bytes
  // the file does not hold are an error, never an empty or short stream.
  const auto stored = thor.read_stored_content("corrupt");
  ASSERT_TRUE(stored) << stored.error().display();
  EXPECT_EQ(text(*stored), corrupt);
  EXPECT_EQ(thor.read_stored_content("past the end").error().display(),
            "io error: the entry's data lies past the end of the file");
  // check_entry passes only for "good". "nothing stored" fails it even though reading it returns
  // empty content without error.
  for (const char* name : {"good", "short", "corrupt", "nothing stored"}) {
    EXPECT_EQ(thor.check_entry(name).has_value(), std::string_view(name) == "good") << name;
  }
  // Nothing stored: empty content whatever the size says, and an empty file.
  EXPECT_TRUE(thor.read_file_content("nothing stored").value().empty());
  test_support::write_file(dir / "nothing.txt", "old");
  ASSERT_TRUE(thor.extract_file("nothing stored", dir / "nothing.txt"));
  EXPECT_EQ(test_support::read_file(dir / "nothing.txt"), "");
  EXPECT_EQ(text(thor.read_file_content("good").value()), "good content");
}

}  // namespace
}  // namespace kolvex
