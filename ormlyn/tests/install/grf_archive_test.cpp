/*
 * Exercises GRF archive updates in both modes, in place and by rebuild. It drives
 * `apply_patch_to_grf` on plain and enciphered archives, `apply_patch` through a configuration,
 * and `ormlyn-tool apply` run as a child process. Each test writes fixture archives and patches
 * into a temporary client directory and applies them. It then checks the merged contents, that a
 * refused or failed update leaves the archive byte for byte as it was, and which files remain
 * beside it. The tool tests add file size limits, a held or linked update lock, two racing runs
 * and archive links leading outside the client.
 */
#include "install/grf_archive.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "install/apply_patch.hpp"
#include "install/enciphered_grf.hpp"
#include "support/grf_patch_fixture.hpp"
#include "test_support/run_program.hpp"
#include "test_support/temp_dir.hpp"

namespace ormlyn::patcher {
namespace {

namespace fs = std::filesystem;
using grf_patch_fixture::Contents;
using grf_patch_fixture::grf_contents;
using grf_patch_fixture::names_in;
using grf_patch_fixture::Patch;
using grf_patch_fixture::write_grf;
using grf_patch_fixture::write_patch;
using test_support::read_file;
using test_support::write_file;

// name labels SCOPED_TRACE; in_place is the first argument of apply_patch_to_grf and selects the
// mode.
struct Mode {
  const char* name;
  bool in_place;
};
constexpr Mode modes[] = {{"in place", true}, {"rebuild", false}};

class GrfInstall : public ::testing::Test {
 protected:
  kolvex::ThorArchive patch(const Patch& contents) {
    // Each call overwrites update.thor and opens it afresh.
    write_patch(patch_path, contents);
    return grf_patch_fixture::value_or_throw(kolvex::ThorArchive::open(patch_path));
  }

  test_support::TempDir dir;
  fs::path patch_path = dir / "update.thor";
  fs::path client = dir / "client";
  fs::path archive = client / "data.grf";

  void SetUp() override { fs::create_directories(client); }
};

TEST_F(GrfInstall, MergesRemovesAndSkipsTheIntegrityList) {
  auto update = patch({.files = {{"data\\replaced.txt", "new content, longer than before"},
                                 {"data\\added.txt", "added"}},
                       .removals = {"data\\removed.txt", "data\\never there.txt"},
                       .integrity_list = true});
  // The patch must really carry the integrity list, or leaving it out of the result would prove
  // nothing.
  ASSERT_TRUE(update.get_entry("data.integrity"));
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.name);
    // The archive is rewritten for each mode, so both start from the same contents.
    write_grf(archive, {{"data\\kept.txt", "kept"},
                        {"data\\replaced.txt", "old"},
                        {"data\\removed.txt", "removed"}});
    fs::permissions(archive, fs::perms(0640));

    // The second argument is false, so the archive must already exist.
    auto applied = apply_patch_to_grf(mode.in_place, false, archive, update);
    ASSERT_TRUE(applied) << applied.error().joined();

    // The removal of a name the archive never held does not fail the update, and data.integrity is
    // not merged.
    EXPECT_EQ(grf_contents(archive),
              (Contents{{"data\\added.txt", "added"},
                        {"data\\kept.txt", "kept"},
                        {"data\\replaced.txt", "new content, longer than before"}}));
    // Masking keeps only the permission bits, which the rewritten archive must carry over.
    EXPECT_EQ(fs::status(archive).permissions() & fs::perms::mask, fs::perms(0640));
    EXPECT_EQ(names_in(client), std::set<std::string>{"data.grf"});  // no work file, no backup
  }
}

TEST_F(GrfInstall, CreatesAMissingArchiveOnlyWhenAsked) {
  auto update = patch({.files = {{"a.txt", "a"}}, .removals = {"b.txt"}});
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.name);
    fs::remove(archive);
    // Without the create flag a missing archive is refused with the system's error text. No lock
    // or work file appears, and the client stays empty.
    auto refused = apply_patch_to_grf(mode.in_place, false, archive, update);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().joined().find("No such file or directory"), std::string::npos)
        << refused.error().joined();
    EXPECT_TRUE(names_in(client).empty());

    // With the flag set, the archive is created, and the removal of b.txt, which it never held, is
    // ignored.
    auto applied = apply_patch_to_grf(mode.in_place, true, archive, update);
    ASSERT_TRUE(applied) << applied.error().joined();
    EXPECT_EQ(grf_contents(archive), (Contents{{"a.txt", "a"}}));
    EXPECT_EQ(names_in(client), std::set<std::string>{"data.grf"});
  }
}

TEST_F(GrfInstall, RefusesVersionOneArchivesUnchanged) {
  // Header of a version 1.3 archive: magic, filler, table offset 0, seed 0, 7 files, 0x0103.
  std::string old = std::string("Master of Magic\0", 16) + std::string(14, '\1') +
                    std::string("\0\0\0\0\0\0\0\0\7\0\0\0\3\1\0\0", 16) + "old data";
  auto update = patch({.files = {{"a.txt", "a"}}});
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.name);
    write_file(archive, old);
    auto refused = apply_patch_to_grf(mode.in_place, false, archive, update);
    ASSERT_FALSE(refused);
    // The reader's error is passed up unchanged, and the archive is not rewritten.
    EXPECT_EQ(refused.error().joined(), "failed to serialize data: Wrong file format version");
    EXPECT_EQ(read_file(archive), old);
    EXPECT_EQ(names_in(client), std::set<std::string>{"data.grf"});
  }
}

// An archive whose table the reader leaves partly unread holds files the update would
// drop from the table it writes: it is refused, unchanged, in both ways.
TEST_F(GrfInstall, RefusesArchivesWhoseTableIsNotReadInFull) {
  // Reads a little-endian 32-bit value at a byte offset.
  auto u32_at = [](const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
  };
  auto set_u32 = [](std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
  };
  write_grf(archive, {{"a.txt", "a"}, {"b.txt", "b"}});
  const std::string whole = read_file(archive);
  // The table offset at byte 30 counts from the end of the 46-byte header laid out in the
  // version-one test above. block is therefore where the table's stored size begins, with its
  // unpacked size 4 bytes later.
  const std::size_t block = 46 + u32_at(whole, 30);  // stored size, unpacked size, stream
  struct Case {
    const char* label;
    std::string bytes;
    const char* reason;
  };
  // Each case starts as a copy of the whole valid archive.
  std::vector<Case> cases(3, {"", whole, ""});
  cases[0].label = "unpacked size declared 0";
  // The unpacked size at block + 4 is set to 0 while the stream still holds data.
  set_u32(cases[0].bytes, block + 4, 0);
  cases[0].reason = "the table's unpacked size is declared 0, but its stream holds";
  cases[1].label = "header counts one file of two";
  // The count at byte 38 drops from 2 to 1, leaving the second record unread.
  set_u32(cases[1].bytes, 38, u32_at(whole, 38) - 1);
  cases[1].reason = "bytes of the table follow the 1 records read";
  cases[2].label = "bytes after the table's stream";
  // Three bytes are appended and the stored size grown by 3, so the declared block ends with bytes
  // the table's stream does not use.
  cases[2].bytes += "xyz";
  set_u32(cases[2].bytes, block, u32_at(whole, block) + 3);
  cases[2].reason = "3 stored bytes follow the table's stream";

  auto update = patch({.files = {{"c.txt", "c"}}});
  for (const auto& c : cases) {
    for (const auto& mode : modes) {
      SCOPED_TRACE(std::string(c.label) + ", " + mode.name);
      write_file(archive, c.bytes);
      auto refused = apply_patch_to_grf(mode.in_place, false, archive, update);
      ASSERT_FALSE(refused);
      const auto text = refused.error().joined();
      // The prefix shows the refusal came from the update, naming the archive's path.
      EXPECT_TRUE(text.starts_with("Cannot update " + archive.string() + ": ")) << text;
      EXPECT_NE(text.find(c.reason), std::string::npos) << text;
      EXPECT_EQ(read_file(archive), c.bytes);
      EXPECT_EQ(names_in(client), std::set<std::string>{"data.grf"});
    }
  }
}

TEST_F(GrfInstall, RemovesWorkFilesOfAKilledRun) {
  auto update = patch({.files = {{"a.txt", "a"}}});
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.name);
    write_grf(archive, {{"b.txt", "b"}});
    // A stale rebuild work file is removed in the in-place mode as well.
    write_file(client / "data.grf.rebuild", "half an archive");
    ASSERT_TRUE(apply_patch_to_grf(mode.in_place, false, archive, update));
    EXPECT_EQ(grf_contents(archive), (Contents{{"a.txt", "a"}, {"b.txt", "b"}}));
    EXPECT_EQ(names_in(client), std::set<std::string>{"data.grf"});
  }
}

TEST_F(GrfInstall, RebuildFailureLeavesTheArchiveAsItWas) {
  write_grf(archive, {{"b.txt", "b"}});
  std::string before = read_file(archive);
  // The work file cannot be created where a directory with content is in the way.
  fs::create_directories(client / "data.grf.rebuild" / "in the way");
  // Only rebuild mode uses this work file.
  auto failed = apply_patch_to_grf(false, false, archive, patch({.files = {{"a.txt", "a"}}}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(read_file(archive), before);
}

TEST_F(GrfInstall, EnciphersTheUpdatedArchiveWithTheNonceOfItsNewSize) {
  // The added 5000 bytes and the removal change the archive's size, and with it the nonce.
  auto update = patch({.files = {{"a.txt", std::string(5000, 'a')}}, .removals = {"b.txt"}});
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.name);
    write_grf(archive, {{"b.txt", "b"}, {"c.txt", "c"}});
    auto image = read_file(archive);
    // Views a string's buffer as bytes for xor_whole_file.
    auto bytes = [](std::string& s) {
      return std::span(reinterpret_cast<std::uint8_t*>(s.data()), s.size());
    };
    xor_whole_file(bytes(image));
    write_file(archive, image);

    // Nothing tells apply_patch_to_grf that the archive is enciphered; it has to tell by itself.
    auto applied = apply_patch_to_grf(mode.in_place, false, archive, update);
    ASSERT_TRUE(applied) << applied.error().joined();

    auto after = read_file(archive);
    // Deciphering with the new length's keystream brings back the magic only if the update
    // enciphered with that length.
    EXPECT_NE(after.size(), image.size());
    EXPECT_NE(after.substr(0, 15), "Master of Magic");
    xor_whole_file(bytes(after));
    EXPECT_EQ(after.substr(0, 15), "Master of Magic");
    auto plain = dir / "plain.grf";
    write_file(plain, after);
    EXPECT_EQ(grf_contents(plain), (Contents{{"a.txt", std::string(5000, 'a')}, {"c.txt", "c"}}));
    EXPECT_EQ(names_in(client), std::set<std::string>{"data.grf"});
  }
}

// Bytes that do not compress, so that sizes on disk are known in advance.
std::string incompressible(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  for (auto& c : out) {
    // Each character is the top byte of a linear congruential step, so the output depends only on
    // size and seed, and two calls with the same arguments match.
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return out;
}

// A patch whose data is cut short, damaged or missing is refused before anything of it
// is written, in every way of installing it.
TEST_F(GrfInstall, RefusesADamagedPatchWhole) {
  using grf_patch_fixture::raw_patch;
  using grf_patch_fixture::RawEntry;
  using grf_patch_fixture::zlib_of;
  // The 3000 incompressible bytes keep b.txt's zlib stream over 3000 bytes, so cutting 100 from
  // the file's end lands inside it.
  const std::string b = incompressible(3000, 7);
  // The good entry comes first. Nothing may be written from it either when a later entry is
  // damaged.
  const RawEntry good{"a.txt", zlib_of("good"), 4};
  struct Case {
    const char* name;
    RawEntry damaged;
    std::size_t cut = 0;  // bytes missing at the end of the file
    std::string cause;
  } cases[] = {
      {"cut short",
       {"b.txt", zlib_of(b), 3000},
       100,
       "io error: the entry's data lies past the end of the file"},
      {"not a zlib stream", {"b.txt", "not a zlib stream at all", 30}, 0, "io error: "},
      {"inflates to another size",
       {"b.txt", zlib_of("abc"), 5},
       0,
       "failed to parse archive: Decompressed content is not as expected"},
      {"data past the end",
       {"b.txt", zlib_of("abc"), 3, 1'000'000},
       0,
       "io error: the entry's data lies past the end of the file"},
      {"content declared, none stored",
       {"b.txt", "", 5},
       0,
       "failed to parse archive: Decompressed content is not as expected"},
  };
  for (const auto& c : cases) {
    // Both merged and loose patches are tried, since the loose path writes files of its own.
    for (bool merge : {true, false}) {
      for (const auto& mode : modes) {
        SCOPED_TRACE(std::string(c.name) + (merge ? ", merged " : ", loose ") + mode.name);
        write_grf(archive, {{"old.txt", "old"}});
        const auto before = read_file(archive);
        auto bytes = raw_patch(merge, {good, c.damaged});
        // c.cut is 0 in every case but the first, which drops the file's last 100 bytes.
        write_file(patch_path, bytes.substr(0, bytes.size() - c.cut));
        auto update = grf_patch_fixture::value_or_throw(kolvex::ThorArchive::open(patch_path));

        PatcherConfiguration configuration;
        configuration.client.default_grf_name = "data.grf";
        configuration.patching.in_place = mode.in_place;
        // apply_patch chooses the target from the configuration, with data.grf as the default
        // archive.
        auto applied = apply_patch(patch_path, configuration, client);
        ASSERT_FALSE(applied);
        EXPECT_TRUE(
            applied.error().joined().starts_with("Patch entry 'b.txt' is damaged: " + c.cause))
            << applied.error().joined();
        EXPECT_EQ(read_file(archive), before);
        // Besides the unchanged archive, no loose a.txt or work file may appear.
        EXPECT_EQ(names_in(client), std::set<std::string>{"data.grf"});
      }
    }
  }
}

// `ormlyn-tool apply`, run as the operators run it.
class ApplyTool : public GrfInstall {
 protected:
  // The patch path and client directory always go last, after any options.
  test_support::ProgramResult apply(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{ORMLYN_TOOL_PATH, "apply"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.push_back(patch_path.string());
    argv.push_back(client.string());
    return test_support::run_program(argv);
  }

  // Runs the tool with a file size limit of `limit_kib` KiB, which it must run into.
  void expect_out_of_space(bool in_place, std::uint64_t limit_kib) {
    // bash's ulimit -f counts 1024-byte blocks. Ignoring SIGXFSZ makes a write past the limit fail
    // with "File too large" instead of killing the tool, which must then report the error and exit
    // with 1.
    std::string command = "ulimit -f " + std::to_string(limit_kib) + "; trap '' XFSZ; exec '" +
                          ORMLYN_TOOL_PATH + "' apply " + (in_place ? "" : "--rebuild ") + "'" +
                          patch_path.string() + "' '" + client.string() + "'";
    auto result = test_support::run_program({"/bin/bash", "-c", command});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.err.find("File too large"), std::string::npos) << result.err;
  }
};

TEST_F(ApplyTool, RoutesEachPatchToItsTarget) {
  write_grf(archive, {{"old.txt", "old"}});
  write_grf(client / "named.grf", {});

  write_patch(patch_path, {.files = {{"x.txt", "x"}}});
  // With no options the patch goes to data.grf in place, and the tool prints nothing on success.
  auto result = apply({});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out + result.err, "");
  EXPECT_EQ(grf_contents(archive), (Contents{{"old.txt", "old"}, {"x.txt", "x"}}));

  // A target named in the patch overrides the default archive.
  write_patch(patch_path, {.files = {{"y.txt", "y"}}, .target_grf_name = "named.grf"});
  result = apply({"--rebuild"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(grf_contents(client / "named.grf"), (Contents{{"y.txt", "y"}}));

  write_patch(patch_path, {.files = {{"z.txt", "z"}}});
  // --create-grf lets the tool make the missing archive named by --default-grf.
  result = apply({"--default-grf", "other.grf", "--create-grf"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(grf_contents(client / "other.grf"), (Contents{{"z.txt", "z"}}));

  // A non-merging patch writes loose files, with the backslash taken as a directory separator.
  write_patch(patch_path, {.files = {{"sub\\loose.txt", "loose"}}, .use_grf_merging = false});
  result = apply({});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(read_file(client / "sub" / "loose.txt"), "loose");
}

TEST_F(ApplyTool, ReportsFailuresAsTheErrorChain) {
  // The name is rejected before anything is created outside the client.
  write_patch(patch_path, {.files = {{"x.txt", "x"}}, .target_grf_name = "..\\outside.grf"});
  auto result = apply({"--create-grf"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  // The error chain goes to stderr as one line, and stdout stays empty.
  EXPECT_EQ(result.err,
            "Archive name '..\\outside.grf' does not name a file inside the client directory\n");
  EXPECT_FALSE(fs::exists(dir / "outside.grf"));

  write_file(patch_path, "not a patch");
  result = apply({});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.err.find("failed to parse archive"), std::string::npos) << result.err;
}

// A table that cannot be written fails the installation and leaves the archive as it
// was. The tool runs with a file size limit that lets the data through but not the table.
TEST_F(ApplyTool, ReportsATableThatCannotBeWritten) {
  // Names that compress poorly, so that the table takes well over a kilobyte.
  Contents files;
  // i * 2654435761u wraps modulo 2^32, so neighbouring names share few digits and the table
  // compresses poorly.
  for (std::uint32_t i = 0; i < 300; ++i) {
    files["texture\\" + std::to_string(i * 2654435761u) + std::to_string(i * 40503u) + ".bmp"] =
        "x";
  }
  Contents old_files{{"old.txt", "old"}};
  write_patch(patch_path, {.files = files});
  std::uint64_t patch_data = 0;
  auto opened = grf_patch_fixture::value_or_throw(kolvex::ThorArchive::open(patch_path));
  // The sum of compressed sizes is the file data the patch adds.
  for (const auto* entry : opened.entries()) patch_data += entry->size_compressed;

  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.name);
    write_grf(archive, old_files);
    std::string before = read_file(archive);
    // In place the new files go after the old file's end; a rebuild writes a new file.
    std::uint64_t old_data = grf_patch_fixture::value_or_throw(kolvex::GrfArchive::open(archive))
                                 .get_entry("old.txt")
                                 ->size_compressed_aligned;
    // In place, new data goes after the old file's end. A rebuild writes the 46-byte header,
    // old.txt's aligned stored size and then the patch data.
    std::uint64_t data_end = (mode.in_place ? before.size() : 46 + old_data) + patch_data;
    // One kilobyte more than the data's end lets all the data through but leaves less room than
    // the table needs: a data_end of 5000 gives a limit of 5 KiB, 5120 bytes, leaving 120 for the
    // table.
    std::uint64_t limit_kib = data_end / 1024 + 1;
    expect_out_of_space(mode.in_place, limit_kib);
    EXPECT_EQ(read_file(archive), before);  // in place, cut back to its old length too
    // The tool's lock file, ormlyn.lock by default, stays beside the archive.
    EXPECT_EQ(names_in(client), (std::set<std::string>{"data.grf", "ormlyn.lock"}));
  }
}

// A merge that runs out of space part way leaves the archive exactly as it was, in
// place as well as by rebuild: the tool runs with a file size limit that lets in
// about six of the patch's ten files.
TEST_F(ApplyTool, AFailedMergeLeavesTheArchiveAsItWas) {
  Contents files;
  for (std::uint32_t i = 0; i < 10; ++i)
    files["file" + std::to_string(i)] = incompressible(8192, i);
  write_patch(patch_path, {.files = files});
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.name);
    write_grf(archive, {{"old.txt", incompressible(20000, 99)}});
    const auto before = read_file(archive);
    // 8200 is a little over each file's 8192 bytes. For example, a before of 20,100 bytes gives
    // (20,100 + 49,200) / 1024 = 67 KiB, or 68,608 bytes, leaving room for about six files after
    // the old bytes.
    std::uint64_t limit_kib = (before.size() + 6 * 8200) / 1024;
    expect_out_of_space(mode.in_place, limit_kib);
    EXPECT_EQ(read_file(archive), before);
    EXPECT_EQ(names_in(client), (std::set<std::string>{"data.grf", "ormlyn.lock"}));
  }
}

// The tool takes the launcher's update lock, as the launcher's jobs do.
TEST_F(ApplyTool, FailsWhileTheUpdateLockIsHeld) {
  write_grf(archive, {{"old.txt", "old"}});
  const auto before = read_file(archive);
  write_patch(patch_path, {.files = {{"x.txt", "x"}}});
  // The lock file is named after --name and lives in the client directory.
  int held = ::open((client / "kavrenor.lock").c_str(), O_WRONLY | O_CREAT, 0666);
  ASSERT_GE(held, 0);
  // This process holds the lock exclusively, and LOCK_NB makes the test fail at once instead of
  // waiting.
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

  auto result = apply({"--name", "kavrenor"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err,
            "Failed to take the update lock: another update holds the client: the file is already "
            "locked\n");
  EXPECT_EQ(read_file(archive), before);

  // Without --name the tool takes ormlyn.lock, which is free, so it succeeds while kavrenor.lock
  // is held.
  result = apply({});  // another launcher's lock is free
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(grf_contents(archive), (Contents{{"old.txt", "old"}, {"x.txt", "x"}}));
  ::close(held);

  // A link in the lock's place is not written through.
  write_file(dir / "outside.txt", "keep me");
  // The lock path is a link to a file outside the client.
  fs::create_symlink(dir / "outside.txt", client / "linked.lock");
  result = apply({"--name", "linked"});
  EXPECT_EQ(result.exit_status, 1);
  // Opening it gives "Too many levels of symbolic links", so the link is not followed and the
  // outside file keeps its text.
  EXPECT_EQ(result.err, "Failed to take the update lock: Cannot open " +
                            (client / "linked.lock").string() +
                            ": Too many levels of symbolic links\n");
  EXPECT_EQ(read_file(dir / "outside.txt"), "keep me");
}

// Two tools started together on one client: one may lose the lock and say so, and
// nothing either installed is lost or damaged.
TEST_F(ApplyTool, RacingAppliesLoseNothing) {
  std::vector<fs::path> patches{dir / "one.thor", dir / "two.thor"};
  // 400,000 incompressible bytes per patch make each run long enough for the two to overlap.
  write_patch(patches[0], {.files = {{"one.bin", incompressible(400000, 1)}}});
  write_patch(patches[1], {.files = {{"two.bin", incompressible(400000, 2)}}});
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    // Rounds alternate between in place and rebuild.
    const bool in_place = round % 2 == 0;
    write_grf(archive, {{"old.txt", "old"}});
    std::vector<pid_t> children;
    // Both children start before either is waited for.
    for (std::size_t i = 0; i < patches.size(); ++i) {
      std::vector<std::string> argv{ORMLYN_TOOL_PATH, "apply"};
      if (!in_place) argv.push_back("--rebuild");
      argv.push_back(patches[i].string());
      argv.push_back(client.string());
      auto capture = (dir / ("err" + std::to_string(i))).string();
      children.push_back(test_support::start_program(argv, "/dev/null", capture));
    }
    Contents expected{{"old.txt", "old"}};
    for (std::size_t i = 0; i < children.size(); ++i) {
      int status = test_support::wait_program(children[i]);
      auto err = read_file(dir / ("err" + std::to_string(i)));
      // Every run that got the lock must have its file in the archive; both may succeed if they
      // did not overlap.
      if (status == 0) {
        expected[i == 0 ? "one.bin" : "two.bin"] =
            incompressible(400000, static_cast<std::uint32_t>(i + 1));
      } else {
        // A loser may fail only by losing the lock.
        EXPECT_EQ(status, 1);
        EXPECT_EQ(err,
                  "Failed to take the update lock: another update holds the client: the file is "
                  "already locked\n");
      }
    }
    // Exactly the old file and the winners' files are there, so nothing installed was lost or
    // damaged.
    EXPECT_EQ(grf_contents(archive), expected);
  }
}

// A linked archive is updated only where the link leads inside the client directory,
// and a link planted in a work file's place is never written through.
TEST_F(GrfInstall, FollowsArchiveLinksOnlyInsideTheClientDirectory) {
  write_patch(patch_path, {.files = {{"x.txt", "x"}}});
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.name);
    fs::remove_all(client);
    fs::create_directories(client / "archives");
    write_grf(client / "archives" / "real.grf", {{"old.txt", "old"}});
    // The relative link resolves to archives/real.grf, inside the client directory.
    fs::create_symlink("archives/real.grf", archive);
    write_grf(dir / "outside.grf", {{"old.txt", "old"}});
    const auto outside_before = read_file(dir / "outside.grf");
    fs::create_symlink(dir / "outside.grf", client / "outside.grf");
    // A dangling link sits where the rebuild work file beside the link's target would go.
    fs::create_symlink(dir / "planted", client / "archives" / "real.grf.rebuild");

    PatcherConfiguration configuration;
    configuration.client.default_grf_name = "data.grf";
    configuration.patching.in_place = mode.in_place;
    auto applied = apply_patch(patch_path, configuration, client);
    ASSERT_TRUE(applied) << applied.error().joined();
    // The archive stays a link, and its target inside the client is the file that was updated.
    EXPECT_TRUE(fs::is_symlink(archive));
    EXPECT_EQ(grf_contents(client / "archives" / "real.grf"),
              (Contents{{"old.txt", "old"}, {"x.txt", "x"}}));
    // The work-file link was not written through, so its target was never created.
    EXPECT_FALSE(fs::exists(dir / "planted"));

    configuration.client.default_grf_name = "outside.grf";
    // Even with creation allowed, an archive whose link leads outside the client is refused and
    // left unchanged.
    configuration.patching.create_grf = true;
    applied = apply_patch(patch_path, configuration, client);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().joined(),
              "Archive name 'outside.grf' does not name a file inside the client directory");
    EXPECT_EQ(read_file(dir / "outside.grf"), outside_before);
  }
}

}  // namespace
}  // namespace ormlyn::patcher
