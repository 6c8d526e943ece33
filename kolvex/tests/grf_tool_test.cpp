// The `kolvex grf` commands, run as the operators run them: a child process.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kolvex/zlib.hpp"
#include "kolvex_tool.hpp"
#include "test_support/temp_dir.hpp"

namespace kolvex {
namespace {

// Packs three inputs, then checks the header values, entry order and layout that list reports, and
// that cat returns stored content unchanged.
TEST(GrfTool, PackListCat) {
  test_support::TempDir dir;
  std::string big(70000, 'q');
  test_support::write_file(dir / "in/readme.txt", "hello");
  test_support::write_file(dir / "in/data/sprite/b.spr", big);
  test_support::write_file(dir / "in/data/a.txt", "");
  auto archive = (dir / "out.grf").string();

  auto packed = run_kolvex({"grf", "pack", (dir / "in").string(), archive});
  ASSERT_EQ(packed.exit_status, 0) << packed.err;

  auto listed = run_kolvex({"grf", "list", "--json", archive});
  ASSERT_EQ(listed.exit_status, 0) << listed.err;
  auto json = nlohmann::json::parse(listed.out);
  EXPECT_EQ(json["version_major"], 2);
  EXPECT_EQ(json["version_minor"], 0);
  EXPECT_EQ(json["file_count"], 3);
  std::vector<std::string> names;
  for (const auto& e : json["entries"]) names.push_back(e["name"]);
  // Names use backslashes and are ordered by bytes, so both data entries precede readme.txt.
  EXPECT_EQ(names, (std::vector<std::string>{"data\\a.txt", "data\\sprite\\b.spr", "readme.txt"}));
  // Stored one after another from 46 in that order, each a level 6 zlib stream.
  std::uint64_t offset = 46;
  for (const auto& e : json["entries"]) {
    EXPECT_EQ(e["offset"], offset) << e["name"];
    EXPECT_EQ(e["size_compressed"], e["size_compressed_aligned"]);
    EXPECT_EQ(e["flags"], 1);
    offset += e["size_compressed"].get<std::uint64_t>();
  }
  // Index 1 is b.spr in the order checked above. Its stored size must equal a level 6 deflate of
  // the same bytes.
  auto spr = json["entries"][1];
  EXPECT_EQ(spr["size"], big.size());
  auto expected_stream =
      deflate_stream(std::span(reinterpret_cast<const std::uint8_t*>(big.data()), big.size()), 6);
  EXPECT_EQ(spr["size_compressed"], expected_stream.size());
  // The table comes last, right after the data.
  auto bytes = test_support::read_file(archive);
  // Only the low 16 bits of the table offset, bytes 30 and 31, are compared. This holds only while
  // the packed data stays under 65536 bytes.
  EXPECT_EQ(std::uint8_t(bytes[30]) | std::uint8_t(bytes[31]) << 8, offset - 46);

  auto cat = run_kolvex({"grf", "cat", archive, "data\\sprite\\b.spr"});
  ASSERT_EQ(cat.exit_status, 0) << cat.err;
  EXPECT_EQ(cat.out, big);
  // An empty entry prints nothing.
  EXPECT_EQ(run_kolvex({"grf", "cat", archive, "data\\a.txt"}).out, "");
}

TEST(GrfTool, Failures) {
  test_support::TempDir dir;
  test_support::write_file(dir / "in/a", "a");
  auto archive = (dir / "out.grf").string();
  ASSERT_EQ(run_kolvex({"grf", "pack", (dir / "in").string(), archive}).exit_status, 0);

  // An unknown entry name exits with status 1 and an error naming the entry.
  auto missing = run_kolvex({"grf", "cat", archive, "b"});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.err, "'" + archive + "': no entry 'b' (names are as `grf list` shows them)\n");

  // 46 bytes of 'x' make a full-length header with bad magic, so parsing fails with nothing on
  // standard output.
  test_support::write_file(dir / "bad.grf", std::string(46, 'x'));
  auto bad = run_kolvex({"grf", "list", "--json", (dir / "bad.grf").string()});
  EXPECT_EQ(bad.exit_status, 1);
  EXPECT_EQ(bad.err, "'" + (dir / "bad.grf").string() +
                         "': failed to parse archive: Failed to parse archive (header)\n");
  EXPECT_EQ(bad.out, "");

  // cat without an entry name exits with status 2, distinct from the status 1 of the failures
  // above.
  EXPECT_EQ(run_kolvex({"grf", "cat", archive}).exit_status, 2);
}

}  // namespace
}  // namespace kolvex
