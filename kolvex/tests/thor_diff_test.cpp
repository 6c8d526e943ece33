// `kolvex thor diff`, run as operators run it: what it writes into the patch's header
// and what it refuses to make a patch of. (The round trip through the launcher's
// installer is thor_diff_roundtrip_test.cpp.)

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <tuple>

#include "grf_fixture.hpp"
#include "kolvex_tool.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace gf = grf_fixture;

// A version 2.0 archive of `files` (raw Windows-1252 name -> stored bytes, content size).
std::string archive_of(
    const std::vector<std::tuple<std::string, std::string, std::uint32_t>>& files) {
  std::string data;
  std::vector<gf::Entry> entries;
  for (const auto& [name, stored, size] : files) {
    auto length = static_cast<std::uint32_t>(stored.size());
    entries.push_back({.name = name,
                       .size_compressed = length,
                       .size_compressed_aligned = length,
                       .size = size,
                       .stored_offset = static_cast<std::uint32_t>(data.size())});
    data += stored;
  }
  return gf::archive(data, gf::table(entries), static_cast<std::int32_t>(entries.size()));
}

TEST(ThorDiff, HeaderNamesTheTarget) {
  test_support::TempDir dir;
  test_support::write_file(dir / "old.grf", archive_of({{"a", gf::zlib("one"), 3}}));
  test_support::write_file(dir / "texture.grf", archive_of({{"a", gf::zlib("two"), 3}}));
  for (auto [target, expected] :
       {std::pair<const char*, const char*>{nullptr, "texture.grf"}, {"data.grf", "data.grf"}}) {
    std::vector<std::string> args = {"thor", "diff", (dir / "old.grf").string(),
                                     (dir / "texture.grf").string(), (dir / "p.thor").string()};
    if (target) args.insert(args.begin() + 2, {"--target", target});
    auto diffed = run_kolvex(args);
    ASSERT_EQ(diffed.exit_status, 0) << diffed.err;
    EXPECT_EQ(diffed.out,
              (dir / "p.thor").string() + ": 1 file, 0 removals, merged into '" + expected + "'\n");
    auto listed = nlohmann::json::parse(
        run_kolvex({"thor", "list", "--json", (dir / "p.thor").string()}).out);
    EXPECT_EQ(listed["use_grf_merging"], true);
    EXPECT_EQ(listed["target_grf_name"], expected);
    EXPECT_EQ(listed["entries"].size(), 1u);
  }
}

TEST(ThorDiff, RefusesWhatItCannotPatch) {
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> make;  // writes old/new (archives or directories)
    bool directories;
    const char* error;
  };
  auto archives = [](std::string old_archive, std::string new_archive) {
    return [=](const fs::path& dir) {
      test_support::write_file(dir / "old", old_archive);
      test_support::write_file(dir / "new", new_archive);
    };
  };
  auto trees = [](std::function<void(const fs::path&)> extra) {
    return [=](const fs::path& dir) {
      test_support::write_file(dir / "old/a.txt", "a");
      test_support::write_file(dir / "new/a.txt", "b");
      extra(dir);
    };
  };
  const Case cases[] = {
      {"new entry's stream is broken",
       archives(archive_of({{"a", gf::zlib("one"), 3}}), archive_of({{"a", "garbage", 3}})), false,
       "new: entry 'a': stored bytes do not inflate to its declared size"},
      {"new entry declares another size",
       archives(archive_of({}), archive_of({{"a", gf::zlib("one"), 4}})), false,
       "new: entry 'a': stored bytes do not inflate to its declared size"},
      {"new entry runs past the end",
       archives(archive_of({}), gf::archive(gf::zlib("one"),
                                            gf::table({{.name = "a",
                                                        .size_compressed = 11,
                                                        .size_compressed_aligned = 100000,
                                                        .size = 3}}),
                                            1)),
       false, "new: entry 'a': stored bytes run past the end of the file"},
      {"integrity entry changed",
       archives(archive_of({}), archive_of({{"data.integrity", gf::zlib("a=0x1"), 5}})), false,
       "'data.integrity' cannot be changed by a patch"},
      {"symbolic link",
       trees([](const fs::path& dir) { fs::create_symlink("a.txt", dir / "new/link"); }), true,
       "/new/link' is a symbolic link"},
      {"special file",
       trees([](const fs::path& dir) { ::mkfifo((dir / "old/fifo").c_str(), 0600); }), true,
       "/old/fifo' is not a regular file"},
      {"backslash in a file name",
       trees([](const fs::path& dir) { test_support::write_file(dir / "new/a\\b", ""); }), true,
       "a file name with a backslash cannot go into an archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test_support::TempDir dir;
    c.make(dir.path());
    std::vector<std::string> args = {"thor", "diff", (dir / "old").string(), (dir / "new").string(),
                                     (dir / "p.thor").string()};
    if (c.directories) args.insert(args.begin() + 2, "--dir");
    auto diffed = run_kolvex(args);
    EXPECT_EQ(diffed.exit_status, 1);
    EXPECT_NE(diffed.err.find(c.error), std::string::npos) << diffed.err;
    EXPECT_FALSE(fs::exists(dir / "p.thor"));
  }
}

TEST(ThorDiff, NeverOverwritesAnInput) {
  test_support::TempDir dir;
  auto archive = archive_of({{"a", gf::zlib("one"), 3}});
  test_support::write_file(dir / "old.grf", archive);
  test_support::write_file(dir / "new.grf", archive);
  auto diffed = run_kolvex({"thor", "diff", (dir / "old.grf").string(), (dir / "new.grf").string(),
                            (dir / "new.grf").string()});
  EXPECT_EQ(diffed.exit_status, 1);
  EXPECT_EQ(test_support::read_file(dir / "new.grf"), archive);
}

}  // namespace
