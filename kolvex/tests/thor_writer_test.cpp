/*
 * Checks that a THOR patch made by ThorWriter reads back through ThorArchive with the same
 * options, contents, removals and integrity list, and that the writer refuses names and options
 * the format cannot hold. Each test creates a writer, adds files and removals, calls finish, and
 * only then opens the file with the reader.
 */
#include <gtest/gtest.h>

#include "kolvex/thor/reader.hpp"
#include "kolvex/thor/writer.hpp"
#include "kolvex/zlib.hpp"
#include "test_support/temp_dir.hpp"

namespace kolvex {
namespace {

// Views the string's bytes in place, so the span is valid only while `s` is.
std::span<const std::uint8_t> byte_span(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
// Copies the bytes into a string so that EXPECT_EQ can compare them with literals.
std::string as_text(const std::vector<std::uint8_t>& b) {
  return {b.begin(), b.end()};
}

TEST(ThorWriter, ReaderGivesBackWhatWasWritten) {
  test_support::TempDir dir;
  std::string big(200000, '\0');
  // Each byte comes from its index, so the content is not one repeated value; for example, i = 1
  // gives 7919 >> 5 = 247.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 5);
  // The non-ASCII target name must come back unchanged, and the integrity list becomes an entry of
  // its own.
  auto writer = ThorWriter::create(
      dir / "p.thor",
      {.use_grf_merging = true, .target_grf_name = "dätä.grf", .integrity_list = true});
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->add_file("data\\\u20AC café.txt", byte_span("crème")));
  ASSERT_TRUE(writer->add_file("big.bin", byte_span(big)));
  // An empty span adds a file of zero bytes.
  ASSERT_TRUE(writer->add_file("empty", {}));
  ASSERT_TRUE(writer->add_removal("old\\gone.bmp"));
  ASSERT_TRUE(writer->finish());

  auto thor = ThorArchive::open(dir / "p.thor");
  ASSERT_TRUE(thor) << thor.error().debug();
  EXPECT_TRUE(thor->use_grf_merging());
  EXPECT_EQ(thor->target_grf_name(), "dätä.grf");
  EXPECT_EQ(thor->mode(), ThorMode::MultipleFiles);
  EXPECT_EQ(thor->file_count(), 4u);  // the three files and the integrity list
  // The three files, the integrity list and the removal; file_count leaves the removal out.
  EXPECT_EQ(thor->entries().size(), 5u);
  EXPECT_EQ(as_text(thor->read_file_content("data\\\u20AC café.txt").value()), "crème");
  EXPECT_EQ(as_text(thor->read_file_content("big.bin").value()), big);
  EXPECT_EQ(as_text(thor->read_file_content("empty").value()), "");
  EXPECT_TRUE(thor->get_entry("old\\gone.bmp")->is_removed);
  auto list = thor->integrity_list().value();
  ASSERT_TRUE(list);
  // The list covers only the three added files, not itself or the removal.
  EXPECT_EQ(list->size(), 3u);
  EXPECT_EQ(list->at("big.bin"), crc32(byte_span(big)));
  EXPECT_TRUE(thor->is_intact().value());
}

TEST(ThorWriter, RefusesWhatTheFormatCannotHold) {
  test_support::TempDir dir;
  // 256 characters are one more than the length can count; a 255-character entry name is accepted
  // below.
  EXPECT_EQ(
      ThorWriter::create(dir / "a.thor", {.target_grf_name = std::string(256, 'g')}).error().kind(),
      ErrorKind::TryFromIntError);
  // "\xFF" alone is no valid UTF-8, so it cannot be encoded.
  EXPECT_EQ(ThorWriter::create(dir / "a.thor", {.target_grf_name = "\xFF"}).error().display(),
            "failed to serialize data: Encoding failed");

  auto writer = ThorWriter::create(dir / "b.thor", {.integrity_list = true});
  ASSERT_TRUE(writer);
  // These characters have no Windows-1252 byte.
  EXPECT_EQ(writer->add_file("\u65E5\u672C.txt", {}).error().display(),
            "failed to serialize data: Encoding failed");
  EXPECT_EQ(writer->add_removal(std::string(256, 'n')).error().kind(), ErrorKind::TryFromIntError);
  EXPECT_TRUE(writer->add_file(std::string(255, 'n'), {}));
  // With the integrity list on, each of these names is refused with SerializationError.
  for (const char* unlistable : {"a=b", " lead", "trail\t", "line\nbreak", "data.integrity"}) {
    EXPECT_EQ(writer->add_file(unlistable, {}).error().kind(), ErrorKind::SerializationError)
        << unlistable;
  }
  ASSERT_TRUE(writer->finish());
  auto thor = ThorArchive::open(dir / "b.thor");
  ASSERT_TRUE(thor);
  // The 255-character file and the integrity list; the refused adds left no entry behind.
  EXPECT_EQ(thor->entries().size(), 2u);
  EXPECT_TRUE(thor->is_intact().value());
}

}  // namespace
}  // namespace kolvex
