// `kolvex grf check`: each kind of damage found and named, every archive the builder
// writes passed.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "grf_fixture.hpp"
#include "kolvex/grf/builder.hpp"
#include "kolvex/grf/reader.hpp"
#include "kolvex_tool.hpp"
#include "test_support/temp_dir.hpp"

namespace kolvex {
namespace {

namespace gf = grf_fixture;
using grf_fixture::bytes_of;

// Runs `kolvex grf check --json` on the archive as a child process and parses its standard output.
// A mismatched exit status is recorded together with both output streams, but the parse still
// runs. Output that is not JSON therefore throws and fails the test.
nlohmann::json check_json(const std::filesystem::path& archive, int expected_status) {
  auto checked = run_kolvex({"grf", "check", "--json", archive.string()});
  EXPECT_EQ(checked.exit_status, expected_status) << checked.out << checked.err;
  return nlohmann::json::parse(checked.out);
}

// Each archive is built to carry exactly one fault and nothing else. The loop then demands a
// single fault with the right kind, naming the faulty entry, or an empty name for faults in the
// table itself.
TEST(GrfCheck, FindsEachFault) {
  const std::string hello = gf::zlib("hello");
  const std::string world = gf::zlib("world");
  const auto h = static_cast<std::uint32_t>(hello.size());
  const auto w = static_cast<std::uint32_t>(world.size());
  // Builds an entry that is consistent on its own: the aligned size equals the stored size, flags
  // keep the fixture's default of 1, and the offset counts from the end of the 46-byte header.
  auto sound = [&](std::string name, std::uint32_t at, std::uint32_t stored, std::uint32_t size) {
    return gf::Entry{.name = std::move(name),
                     .size_compressed = stored,
                     .size_compressed_aligned = stored,
                     .size = size,
                     .stored_offset = at};
  };
  struct Case {
    const char* label;
    std::string archive;
    std::string name;  // of the faulty entry; empty for the table
    const char* fault;
  };
  auto overlapping = sound("a", 0, h, 5);
  overlapping.size_compressed_aligned = h + 2;  // reaches into b's stream
  // Two streams stored back to back, a at 0 and b at h, each inflating to the 5 bytes it declares.
  // It is reused below for the table-damage cases.
  const std::string two = gf::table({sound("a", 0, h, 5), sound("b", h, w, 5)});
  auto whole = gf::archive(hello + world, two, 2);
  // Where the table block begins: its stored size, then its declared unpacked size.
  const std::size_t block = 46 + gf::load_u32le(whole, 30);
  // A declared unpacked size of 0 makes the reader take no entries at all, so both listed entries
  // go unread.
  auto undeclared = whole;
  undeclared.replace(block + 4, 4, gf::u32le(0));
  // Once the table's stored size is raised by 3, the appended "xyz" falls inside it, so the zlib
  // stream ends before its stored bytes do.
  auto trailing = whole + "xyz";
  trailing.replace(block, 4, gf::u32le(gf::load_u32le(whole, block) + 3));
  // Bytes 42 and 43 are the header's minor and major version. A 1.3 archive opens, but its table
  // is never read, so its entry goes unlisted.
  auto version_1 = gf::archive(hello, gf::table({sound("a", 0, h, 5)}), 1);
  version_1[42] = 3;
  version_1[43] = 1;
  // Flags 0 instead of the file flag 1, on an entry that is otherwise sound.
  auto not_a_file = sound("a", 0, h, 5);
  not_a_file.flags = 0;
  // In 'overlap' the fault is charged to b, the entry whose bytes are reached, and a's 2 extra
  // aligned bytes are what count. 'bad stream' also shows that the name is reported decoded from
  // its raw bytes. 'no stored bytes' is reported as a wrong size, not as a bad stream.
  const Case cases[] = {
      {"overlap", gf::archive(hello + world, gf::table({overlapping, sound("b", h, w, 5)}), 2), "b",
       "overlap"},
      {"past the end", gf::archive(hello, gf::table({sound("a", 0, h + 100000, 5)}), 1), "a",
       "past_end"},
      {"bad stream", gf::archive("garbage!!", gf::table({sound("\xE9t\xE9", 0, 9, 5)}), 1),
       "\u00E9t\u00E9", "bad_stream"},
      {"cut stream", gf::archive(hello.substr(0, h - 3), gf::table({sound("a", 0, h - 3, 5)}), 1),
       "a", "bad_stream"},
      {"declared larger", gf::archive(hello, gf::table({sound("a", 0, h, 6)}), 1), "a",
       "wrong_size"},
      {"declared smaller", gf::archive(hello, gf::table({sound("a", 0, h, 4)}), 1), "a",
       "wrong_size"},
      {"no stored bytes", gf::archive("", gf::table({sound("a", 0, 0, 4)}), 1), "a", "wrong_size"},
      {"truncated table", whole.substr(0, whole.size() - 4), "", "table"},
      {"table overwritten", whole.substr(0, whole.size() - 20) + std::string(20, 'x'), "", "table"},
      // Tables the reader reads only in part: an update would drop what it leaves out.
      {"unpacked size declared 0", undeclared, "", "table"},
      {"header counts fewer files", gf::archive(hello + world, two, 1), "", "table"},
      {"bytes after the table's stream", trailing, "", "table"},
      {"version 1.3", version_1, "", "table"},
      {"name listed twice",
       gf::archive(hello + world, gf::table({sound("a", 0, h, 5), sound("a", h, w, 5)}), 2), "a",
       "duplicate"},
      {"data without the file flag", gf::archive(hello, gf::table({not_a_file}), 1), "a", "flags"},
  };
  // Each case gets a fresh temporary directory, so no archive from an earlier case can leak into a
  // later one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test_support::TempDir dir;
    test_support::write_file(dir / "damaged.grf", c.archive);
    auto report = check_json(dir / "damaged.grf", 1);
    EXPECT_EQ(report["sound"], false);
    // ASSERT stops this case before faults[0] is indexed when the count is off, and prints the
    // whole report.
    ASSERT_EQ(report["faults"].size(), 1u) << report.dump(2);
    EXPECT_EQ(report["faults"][0]["name"], c.name);
    EXPECT_EQ(report["faults"][0]["fault"], c.fault);
    EXPECT_FALSE(report["faults"][0]["message"].get<std::string>().empty());
  }
}

// Both entries start at offset 0 with the same stored stream. a declares 9 bytes for a stream that
// inflates to 5, and b repeats a's bytes. Faults print one per line in table order, followed by a
// summary line with the path.
TEST(GrfCheck, TextReportNamesEveryFault) {
  test_support::TempDir dir;
  std::string hello = gf::zlib("hello");
  auto h = static_cast<std::uint32_t>(hello.size());
  auto table = gf::table({{.name = "a",
                           .size_compressed = h,
                           .size_compressed_aligned = h,
                           .size = 9,
                           .stored_offset = 0},
                          {.name = "b",
                           .size_compressed = h,
                           .size_compressed_aligned = h,
                           .size = 5,
                           .stored_offset = 0}});
  test_support::write_file(dir / "two.grf", gf::archive(hello, table, 2));
  auto checked = run_kolvex({"grf", "check", (dir / "two.grf").string()});
  EXPECT_EQ(checked.exit_status, 1);
  EXPECT_EQ(checked.out,
            "a: wrong_size: inflates to 5 bytes, declared 9 bytes\n"
            "b: overlap: stored bytes overlap those of 'a'\n" +
                (dir / "two.grf").string() + ": 2 entries, 2 faults: damaged\n");

  // A path that does not exist gives status 1 and the system's error text on standard error, with
  // no report.
  auto missing = run_kolvex({"grf", "check", (dir / "absent.grf").string()});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.err, (dir / "absent.grf").string() + ": io error: No such file or directory\n");
}

TEST(GrfCheck, PassesWhatTheBuilderWrites) {
  test_support::TempDir dir;
  auto path = dir / "data.grf";
  {
    // The scope closes the builder and its file before the check reads the archive.
    auto builder = GrfArchiveBuilder::create(File::create(path).value()).value();
    for (int i = 0; i < 300; ++i) {
      // Lengths i * 37 % 5000 run from 0 to 4999, so some entries are empty; for example, i = 136
      // gives 5032 % 5000 = 32 bytes. The level i % 10 cycles through 0 to 9.
      std::string content(static_cast<std::size_t>(i * 37 % 5000), static_cast<char>('a' + i % 26));
      ASSERT_TRUE(builder.add_raw_entry("data\\f" + std::to_string(i),
                                        deflate_stream(bytes_of(content), i % 10), content.size()));
    }
    ASSERT_TRUE(builder.finish());
  }
  EXPECT_EQ(check_json(path, 0)["entries"], 300);
  // Updates in place leave holes, moved entries and old tables behind.
  for (auto mode : {InPlaceUpdate::compact, InPlaceUpdate::crash_safe}) {
    auto archive = GrfArchive::open(path).value();
    auto builder =
        GrfArchiveBuilder::open_in_place(archive, File::open_read_write(path).value(), mode)
            .value();
    // Removes every third entry, then adds content under the next entry's name, with length i * 53
    // % 9000; for example, 159 bytes for i = 3.
    for (int i = 0; i < 300; i += 3) {
      ASSERT_TRUE(builder.remove_file("data\\f" + std::to_string(i)));
      std::string grown(static_cast<std::size_t>(i * 53 % 9000), 'z');
      ASSERT_TRUE(builder.add_raw_entry("data\\f" + std::to_string(i + 1),
                                        deflate_stream(bytes_of(grown)), grown.size()));
    }
    ASSERT_TRUE(builder.finish());
    auto report = check_json(path, 0);
    EXPECT_EQ(report["sound"], true);
    EXPECT_EQ(report["faults"].size(), 0u);
  }
  // And what `kolvex grf pack` writes, empty files included.
  test_support::write_file(dir / "in/empty", "");
  // One empty input and one 100000-byte input, expected as exactly two entries.
  test_support::write_file(dir / "in/data/x.txt", std::string(100000, 'x'));
  ASSERT_EQ(
      run_kolvex({"grf", "pack", (dir / "in").string(), (dir / "packed.grf").string()}).exit_status,
      0);
  EXPECT_EQ(check_json(dir / "packed.grf", 0)["entries"], 2);
  // An empty archive's table is a stream of nothing, declared 0 bytes unpacked.
  ASSERT_TRUE(GrfArchiveBuilder::create(File::create(dir / "empty.grf").value())->finish());
  EXPECT_EQ(check_json(dir / "empty.grf", 0)["entries"], 0);
}

}  // namespace
}  // namespace kolvex
