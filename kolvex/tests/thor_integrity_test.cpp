#include <gtest/gtest.h>

#include "kolvex/thor/reader.hpp"
#include "thor_fixture.hpp"

namespace kolvex {
namespace {

using namespace thor_fixture;
using List = NameMap<std::uint32_t>;

// Values are hexadecimal with or without 0x, so "ff" gives 255 and "a=10=20=30" gives 16. In
// "0x0x+1F" both 0x prefixes are removed and one plus is allowed, giving 0x1F = 31. Lines that
// fail to parse are dropped rather than reported: "0X1" with a capital X, "100000000" (more than
// 32 bits), "-1", and a value that starts with a space.
TEST(IntegrityList, ParsesLinesAsWritten) {
  struct Case {
    const char* what;
    std::string text;
    List expected;
  } cases[] = {
      {"plain, CRLF and a final LF",
       "a.txt=0x0000000A\r\nb.txt=ff\n",
       {{"a.txt", 10}, {"b.txt", 255}}},
      {"spaces around the whole line", "  dir\\c.txt=0x1234abcd \t", {{"dir\\c.txt", 0x1234abcd}}},
      {"Unicode spaces trimmed", "\u00A0\u3000a=1\u2028", {{"a", 1}}},
      {"space after = is not hexadecimal", "a= 0x10", {}},
      {"space before = stays in the name", "a =0x10", {{"a ", 16}}},
      {"0x removed repeatedly, one plus allowed",
       "a=0x0x+1F\nb=+ff\nc=0X1",
       {{"a", 31}, {"b", 255}}},
      {"further pieces ignored", "a=10=20=30", {{"a", 16}}},
      {"no checksum, empty checksum, bare 0x", "a\nb=\nc=0x\n=", {}},
      {"value bounds", "max=FFFFFFFF\nover=100000000\nminus=-1", {{"max", 0xFFFFFFFF}}},
      {"later line replaces earlier", "a=1\na=2", {{"a", 2}}},
      {"empty name is a name", "=5", {{"", 5}}},
      {"empty text", "", {}},
  };
  // The parse result is compared as a whole map, so a dropped line and a wrong value both fail the
  // same way.
  for (const auto& c : cases) EXPECT_EQ(parse_integrity_list(c.text), c.expected) << c.what;
}

// Writes a line in the form the list uses: the name, '=', then 0x and eight uppercase hex digits
// of the CRC-32 of `content`. That is ten characters plus the terminator, which fits in the
// 16-byte buffer.
std::string crc_line(std::string_view name, std::string_view content) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X",
                crc32({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}));
  return std::string(name) + "=" + hex;
}

TEST(IntegrityTest, DecidesWhetherTheArchiveIsIntact) {
  std::vector<Carried> files = {{"a.txt", "alpha"}, {"dir\\b.txt", "beta"}, {"empty", ""}};
  // CRLF, leading and trailing spaces are mixed in on purpose, so the "every listed CRC matches"
  // case only passes if the integrity check reads the list through the same trimming the parser
  // does.
  auto all_listed = crc_line("a.txt", "alpha") + "\r\n  " + crc_line("dir\\b.txt", "beta") +
                    "  \n" + crc_line("empty", "") + "\n";
  struct Case {
    const char* what;
    std::string list;
    bool intact;
    std::string fault;  // the first failing name
  } cases[] = {
      {"every listed CRC matches", all_listed, true, ""},
      {"unlisted entries are not checked", crc_line("a.txt", "alpha"), true, ""},
      {"empty list", "", true, ""},
      {"CRC differs", crc_line("a.txt", "alpha") + "\n" + crc_line("dir\\b.txt", "BETA"), false,
       "dir\\b.txt"},
      {"listed name missing", "missing.txt=0", false, "missing.txt"},
      {"space before = names another entry", "a.txt =" + crc_line("", "alpha").substr(1), false,
       "a.txt "},
      {"space after = drops the line", "a.txt= 0x0BADBAD0", true, ""},
  };
  for (const auto& c : cases) {
    test_support::TempDir dir;
    // The list rides along as one more entry named data.integrity. It is not listed in itself, so
    // it is never checked against its own CRC.
    auto with_list = files;
    with_list.push_back({"data.integrity", c.list});
    auto thor = ThorArchive::open(write(dir, archive_of(with_list).bytes()));
    ASSERT_TRUE(thor) << c.what;
    EXPECT_EQ(thor->is_intact().value(), c.intact) << c.what;
    auto fault = thor->find_integrity_fault().value();
    // No fault is compared as an empty name, which is the expected value of every intact case.
    EXPECT_EQ(fault ? fault->name : "", c.fault) << c.what;
  }
}

// The archive is built by hand so entries can point anywhere. `data` holds alpha's stream followed
// by the list's stream, and the list's declared size of 21 is the length of "a.txt=0x1\n" (10)
// plus "broken=0x2\n" (11). a.txt is listed with CRC 1, which cannot match "alpha", so it is
// reported as a plain mismatch with no read error.
TEST(IntegrityTest, FaultsSayWhy) {
  test_support::TempDir dir;
  auto alpha = zlib("alpha");
  auto list = zlib("a.txt=0x1\nbroken=0x2\n");
  MultipleFiles archive{{}, alpha + list};
  auto n = [](const Bytes& b) { return static_cast<std::int32_t>(b.size()); };
  archive.stored_table =
      zlib(table_entry("a.txt", archive.data_offset(), n(alpha), 5) +
           table_entry("data.integrity", archive.data_offset() + n(alpha), n(list), 21));
  auto thor = ThorArchive::open(write(dir, archive.bytes()));
  ASSERT_TRUE(thor);
  auto fault = thor->find_integrity_fault().value();
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->name, "a.txt");
  EXPECT_FALSE(fault->read_error);
  EXPECT_EQ(fault->listed_crc, 1u);
  EXPECT_EQ(fault->actual_crc, crc32({reinterpret_cast<const std::uint8_t*>("alpha"), 5}));

  // Now a.txt's data lies past the end of the file: it cannot be read.
  archive.stored_table =
      zlib(table_entry("a.txt", 1'000'000, n(alpha), 5) +
           table_entry("data.integrity", archive.data_offset() + n(alpha), n(list), 21));
  thor = ThorArchive::open(write(dir, archive.bytes(), "second.thor"));
  fault = thor->find_integrity_fault().value();
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->name, "a.txt");
  ASSERT_TRUE(fault->read_error);
  EXPECT_EQ(fault->read_error->kind(), ErrorKind::IoError);
}

// With no data.integrity entry, integrity_list gives nullopt and the archive counts as intact.
TEST(IntegrityTest, ArchiveWithoutListIsIntactAndUnreadableListIsAnError) {
  test_support::TempDir dir;
  auto plain = ThorArchive::open(write(dir, archive_of({{"a.txt", "a"}}).bytes(), "plain.thor"));
  EXPECT_EQ(plain->integrity_list().value(), std::nullopt);
  EXPECT_TRUE(plain->is_intact().value());

  // The list's entry claims one byte more than its stream holds.
  MultipleFiles broken{{}, zlib("a.txt=0")};
  broken.stored_table = zlib(table_entry("data.integrity", broken.data_offset(),
                                         static_cast<std::int32_t>(broken.data.size()), 8));
  auto thor = ThorArchive::open(write(dir, broken.bytes(), "broken.thor"));
  ASSERT_TRUE(thor);
  auto intact = thor->is_intact();
  ASSERT_FALSE(intact);
  EXPECT_EQ(intact.error().message(), "Decompressed content is not as expected");
}

}  // namespace
}  // namespace kolvex
