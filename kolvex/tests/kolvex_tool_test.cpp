// The `kolvex` program itself, run as a child process the way operators and scripts
// run it.

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <nlohmann/json.hpp>

#include "kolvex_tool.hpp"
#include "test_support/temp_dir.hpp"
#include "thor_fixture.hpp"

namespace {

// Packs a folder into a THOR patch, reads it back with list, cat and check, then damages one
// stored entry to see that check singles out that entry alone.
TEST(KolvexTool, ThorPackListCatCheckRoundTrip) {
  test_support::TempDir dir;
  test_support::write_file(dir / "in" / "data" / "sprite\u00E9.spr", "sprite bytes");
  test_support::write_file(dir / "in" / "readme.txt", std::string(10000, 'r'));
  test_support::write_file(dir / "in" / "empty", "");
  auto patch = (dir / "in" / "out.thor").string();
  // The output path lies inside the folder being packed, and the entry names checked below hold no
  // out.thor, so pack must leave its own output out.
  test_support::write_file(patch, "an older build, inside DIR: must not pack itself");

  // Each --remove name becomes an entry of its own beside the packed files, and --integrity adds
  // data.integrity, which gives check something to verify.
  auto packed =
      run_kolvex({"thor", "pack", "--merge", "--target", "data.grf", "--remove", "old\\a.bmp",
                  "--remove", "old\\b.bmp", "--integrity", (dir / "in").string(), patch});
  ASSERT_EQ(packed.exit_status, 0) << packed.err;

  auto listed = run_kolvex({"thor", "list", "--json", patch});
  ASSERT_EQ(listed.exit_status, 0) << listed.err;
  auto json = nlohmann::json::parse(listed.out);
  EXPECT_EQ(json["use_grf_merging"], true);
  EXPECT_EQ(json["target_grf_name"], "data.grf");
  // file_count is 4 while six entries are listed; the two removal entries are among the six.
  EXPECT_EQ(json["file_count"], 4);
  EXPECT_EQ(json["mode"], 0x30);
  std::vector<std::string> names;
  for (const auto& entry : json["entries"]) names.push_back(entry["name"]);
  // Entries come in byte order with backslash separators. "data.integrity" sorts before
  // "data\\sprite..." because '.' is below '\\', and "empty" follows both.
  EXPECT_EQ(names, (std::vector<std::string>{"data.integrity", "data\\sprite\u00E9.spr", "empty",
                                             "old\\a.bmp", "old\\b.bmp", "readme.txt"}));
  // Under that order index 5 is readme.txt, and index 3 (used below) is old\a.bmp.
  const auto& readme = json["entries"][5];
  EXPECT_EQ(readme["size"], 10000);
  // Ten thousand repeats of one letter compress to under 100 bytes, so this entry is stored
  // compressed.
  EXPECT_LT(readme["size_compressed"], 100);
  EXPECT_GE(readme["offset"], 32 + 8 + 8);
  EXPECT_EQ(readme["is_removed"], false);
  EXPECT_EQ(json["entries"][3]["is_removed"], true);

  auto cat = run_kolvex({"thor", "cat", patch, "data\\sprite\u00E9.spr"});
  EXPECT_EQ(cat.exit_status, 0) << cat.err;
  EXPECT_EQ(cat.out, "sprite bytes");
  auto check = run_kolvex({"thor", "check", patch});
  EXPECT_EQ(check.exit_status, 0) << check.err;
  // With an integrity list and no mismatch, check prints the entry count, the fault count and
  // "sound", and exits 0.
  EXPECT_EQ(check.out, patch + ": 6 entries, 0 faults: sound\n");

  // One flipped bit in readme.txt's stored bytes breaks the check, not the other entries.
  auto bytes = test_support::read_file(patch);
  // The offset comes from the listing, so the flipped bit lands inside readme.txt's stored bytes
  // rather than in the header or the table.
  bytes[readme["offset"].get<std::size_t>() + 4] ^= 0x01;
  test_support::write_file(patch, bytes);
  check = run_kolvex({"thor", "check", patch});
  // One fault makes check exit 1, turns the count to the singular "1 fault" and the verdict to
  // "damaged".
  EXPECT_EQ(check.exit_status, 1);
  EXPECT_TRUE(check.out.starts_with("readme.txt: ")) << check.out;
  EXPECT_TRUE(check.out.ends_with(patch + ": 6 entries, 1 fault: damaged\n")) << check.out;
  auto check_json = nlohmann::json::parse(run_kolvex({"thor", "check", "--json", patch}).out);
  EXPECT_EQ(check_json["sound"], false);
  EXPECT_EQ(check_json["faults"][0]["name"], "readme.txt");
  // The empty entry still reads after readme.txt was damaged, since cat reads only the entry it
  // names.
  EXPECT_EQ(run_kolvex({"thor", "cat", patch, "empty"}).exit_status, 0);
}

TEST(KolvexTool, FailuresAndUsageErrors) {
  test_support::TempDir dir;
  // The file starts with the THOR magic, but its header cannot be parsed. The report goes to
  // standard error as the quoted path, the stage and the parser's reason, and nothing goes to
  // standard output.
  auto bad = thor_fixture::write(dir, std::string(thor_fixture::magic) + "1234567");
  auto missing = run_kolvex({"thor", "list", "--json", bad.string()});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.err,
            "'" + bad.string() + "': failed to parse archive: Failed to parse THOR header\n");
  EXPECT_TRUE(missing.out.empty());

  auto good = thor_fixture::write(dir, thor_fixture::archive_of({{"a", "a"}}).bytes(), "g.thor");
  // An absent entry name is a runtime failure, exit 1, and the message points to `thor list` for
  // the form names take.
  auto absent = run_kolvex({"thor", "cat", good.string(), "b"});
  EXPECT_EQ(absent.exit_status, 1);
  EXPECT_EQ(absent.err,
            "'" + good.string() + "': no entry 'b' (names are as `thor list` shows them)\n");

  // Exit status 2 marks usage errors: a missing entry-name argument, an unknown subcommand, a pack
  // source folder that does not exist, and plist given nothing.
  EXPECT_EQ(run_kolvex({"thor", "cat", good.string()}).exit_status, 2);
  EXPECT_EQ(run_kolvex({"thor", "frobnicate"}).exit_status, 2);
  EXPECT_EQ(run_kolvex({"thor", "pack", (dir / "no such dir").string(), "x.thor"}).exit_status, 2);
  EXPECT_EQ(run_kolvex({"plist"}).exit_status, 2);

  // A name Windows-1252 cannot hold: named in the message, no half-written archive left.
  test_support::write_file(dir / "in" / "\u65E5.txt", "x");
  // The error names the file relative to the packed folder, and the output path must not exist
  // afterwards, not even partly written.
  auto unencodable = run_kolvex({"thor", "pack", (dir / "in").string(), (dir / "u.thor").string()});
  EXPECT_EQ(unencodable.exit_status, 1);
  EXPECT_EQ(unencodable.err, "\u65E5.txt: failed to serialize data: Encoding failed\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "u.thor"));
}

// A pack that fails leaves the archive that was at its output path as it was, with no
// work file beside it, and says which file it could not take.
TEST(KolvexTool, FailedPacksLeaveTheOutputAsItWas) {
  namespace fs = std::filesystem;
  // command picks the archive format. error is a fragment searched for in standard error, so it
  // may be just a piece of the message.
  struct Case {
    std::string command;  // "grf" or "thor"
    std::vector<std::pair<std::string, std::string>> files;
    std::string error;  // part of the message, naming the file
  } cases[] = {
      // The client would take both for the file b in the directory a: one would be lost.
      {"grf", {{"a/b", "one"}, {"a\\b", "two"}}, "a\\b': a file name with a backslash"},
      {"thor", {{"a/b", "one"}, {"a\\b", "two"}}, "a\\b': a file name with a backslash"},
      {"grf", {{"ok.txt", "ok"}, {"\u03A9.txt", "x"}}, "/in/\u03A9.txt': "},
      {"thor", {{"ok.txt", "ok"}, {"\u03A9.txt", "x"}}, "\u03A9.txt: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " pack of " + c.files.back().first);
    test_support::TempDir dir;
    for (const auto& [name, content] : c.files)
      test_support::write_file(dir / "in" / name, content);
    // The output sits alone in its own folder, so the count at the end would see any work file
    // left beside it.
    auto out = dir / "out" / "archive";
    // Earlier content that a failed pack must leave byte for byte.
    test_support::write_file(out, "the archive shipped yesterday");
    auto packed = run_kolvex({c.command, "pack", (dir / "in").string(), out.string()});
    EXPECT_EQ(packed.exit_status, 1);
    EXPECT_NE(packed.err.find(c.error), std::string::npos) << packed.err;
    EXPECT_EQ(test_support::read_file(out), "the archive shipped yesterday");
    // Exactly one directory entry means the old output is there and no temporary file remains.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 1);
  }
}

TEST(KolvexTool, PlistPrintsTheParsedList) {
  test_support::TempDir dir;
  // The input holds a remark line, a word after a name and a CRLF end. Equal indices keep their
  // file order, so c.thor stays ahead of b.thor after sorting by index.
  test_support::write_file(dir / "plist.txt", "// remark\n3 c.thor\n1 a.thor note\r\n3 b.thor\n");
  auto listed = run_kolvex({"plist", (dir / "plist.txt").string()});
  ASSERT_EQ(listed.exit_status, 0) << listed.err;
  EXPECT_EQ(nlohmann::json::parse(listed.out), nlohmann::json::parse(R"([
      {"index": 1, "file_name": "a.thor"},
      {"index": 3, "file_name": "c.thor"},
      {"index": 3, "file_name": "b.thor"}])"));
  auto absent = run_kolvex({"plist", (dir / "absent.txt").string()});
  EXPECT_EQ(absent.exit_status, 1);
  // A missing list gives exit 1, with the quoted path and the system's error text.
  EXPECT_EQ(absent.err,
            "'" + (dir / "absent.txt").string() + "': io error: No such file or directory\n");
}

// What each command says names the file or value it concerns, counts in the singular
// where one, and a slip (a mistyped command, an equal pair of archives, a web page for
// a list) fails rather than passing quietly.
TEST(KolvexTool, MessagesNameTheirFileOrValue) {
  test_support::TempDir dir;
  // Full path of a name inside the test folder.
  const auto at = [&](const char* name) { return (dir / name).string(); };
  test_support::write_file(dir / "v1" / "data" / "a.txt", "a");
  test_support::write_file(dir / "v2" / "data" / "a.txt", "a");
  test_support::write_file(dir / "v2" / "data" / "b.txt", "bee");
  test_support::write_file(dir / "index.html", "<!doctype html>\n<p>Kavrenor</p>\n");
  test_support::write_file(dir / "remarks.txt", "// nothing yet\n");
  // Both versions hold the same data/a.txt, and v2 adds data/b.txt, so a diff from v1 to v2
  // carries one file.
  for (const char* version : {"v1", "v2"}) {
    auto packed = run_kolvex({"grf", "pack", at(version), at(version) + std::string(".grf")});
    ASSERT_EQ(packed.exit_status, 0) << packed.err;
  }
  const auto v1 = at("v1.grf");
  const auto v2 = at("v2.grf");

  // Each case checks the exit status and one substring of each stream. Worth noting: grf cat
  // accepts forward slashes but reports names with backslashes, thor diff without --target names
  // the newer archive's file as the merge target, and --allow-empty lets an empty patch through.
  struct Case {
    const char* label;
    std::vector<std::string> args;
    int status;
    std::string out;  // expected in standard output
    std::string err;  // expected in standard error
  } cases[] = {
      {"version", {"--version"}, 0, "kolvex ", ""},
      {"mistyped command",
       {"thro", "list", "x"},
       2,
       "",
       "unknown command 'thro'; did you mean 'thor'?"},
      {"mistyped subcommand",
       {"grf", "lsit", v1},
       2,
       "",
       "kolvex grf: unknown command 'lsit'; did you mean 'list'?"},
      {"nothing near", {"zzzzzz"}, 2, "", "the commands are thor, grf, plist"},
      {"grf list as a table",
       {"grf", "list", v2},
       0,
       v2 + ": version 2.0, 2 entries\nsize  stored  name\n   1",
       ""},
      {"grf list of a missing archive",
       {"grf", "list", at("none.grf")},
       1,
       "",
       "'" + at("none.grf") + "': "},
      {"grf cat with slashes", {"grf", "cat", v2, "data/b.txt"}, 0, "bee", ""},
      {"grf cat of an absent entry",
       {"grf", "cat", v2, "data/c.txt"},
       1,
       "",
       "'" + v2 + "': no entry 'data\\c.txt'"},
      {"grf check of one entry", {"grf", "check", v1}, 0, v1 + ": 1 entry, 0 faults: sound", ""},
      {"thor diff names its target",
       {"thor", "diff", v1, v2, at("p.thor")},
       0,
       at("p.thor") + ": 1 file, 0 removals, merged into 'v2.grf'",
       ""},
      {"thor diff of equal archives",
       {"thor", "diff", v1, at("v1.grf"), at("same.thor")},
       1,
       "",
       "'" + v1 + "' and '" + v1 + "' hold the same content: the patch would be empty"},
      {"thor diff of equal archives, allowed",
       {"thor", "diff", "--allow-empty", "--target", "data.grf", v1, v1, at("e.thor")},
       0,
       at("e.thor") + ": 0 files, 0 removals, merged into 'data.grf'",
       ""},
      {"thor check without an integrity list",
       {"thor", "check", at("e.thor")},
       0,
       at("e.thor") + ": 0 entries, 0 faults: no integrity list to check",
       ""},
      {"thor list of a missing patch",
       {"thor", "list", at("none.thor")},
       1,
       "",
       "'" + at("none.thor") + "': "},
      {"thor check of a missing patch",
       {"thor", "check", at("none.thor")},
       1,
       "",
       "'" + at("none.thor") + "': "},
      {"plist of a web page",
       {"plist", at("index.html")},
       1,
       "",
       "'" + at("index.html") + "' holds no patch record"},
      {"plist of remarks only: an empty list", {"plist", at("remarks.txt")}, 0, "[]", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto result = run_kolvex(c.args);
    EXPECT_EQ(result.exit_status, c.status) << result.err;
    // An empty expected text is found at position 0 of any output, so such cases put no demand on
    // that stream.
    EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
  }
  // The refused diff of equal archives left no patch file behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "same.thor"));
}

}  // namespace
