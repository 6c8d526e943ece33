/*
 * Tests how a patch archive becomes files in a client directory. Entry names, which use
 * backslashes, are mapped to paths, and names that would leave the directory are refused.
 * apply_patch_to_disk checks entry names and sizes before it writes anything, performs removals
 * before writes, and writes files under ".ormlyn-install." names. On any failure it puts the
 * directory back exactly as it was. Patches are built in memory with thor_fixture, written into
 * the temporary directory and opened as ThorArchive. RunningLauncher runs a copy of the install
 * helper from inside the client directory, so that the executable being replaced is actually
 * running.
 */
#include "install/client_directory.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kolvex/tests/thor_fixture.hpp"
#include "test_support/temp_dir.hpp"

namespace ormlyn::patcher {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using thor_fixture::Carried;

// A file of a patch whose table may record a size its data does not inflate to.
struct StoredFile {
  std::string name;
  std::string content;
  // When set, this value is written into the table in place of the content's real size, which
  // produces an entry whose data does not inflate to what the table says.
  std::optional<std::int32_t> recorded_size;
};

// Each file is compressed with zlib and given a table entry holding its offset (the archive's data
// offset plus the data stored so far), its compressed length and its recorded size. For example,
// streams of 10 and 12 bytes get offsets data_offset()+0 and data_offset()+10. Removal entries
// follow the files, and the table itself is compressed.
std::string patch_bytes(const std::vector<StoredFile>& files,
                        const std::vector<std::string>& removals = {}) {
  thor_fixture::MultipleFiles archive;
  std::string table;
  for (const auto& file : files) {
    auto stream = thor_fixture::zlib(file.content);
    auto size = file.recorded_size.value_or(static_cast<std::int32_t>(file.content.size()));
    table += thor_fixture::table_entry(
        file.name, static_cast<std::uint32_t>(archive.data_offset() + archive.data.size()),
        static_cast<std::int32_t>(stream.size()), size);
    archive.data += stream;
  }
  for (const auto& name : removals) table += thor_fixture::removal_entry(name);
  archive.stored_table = thor_fixture::zlib(table);
  return archive.bytes();
}

// Writes the bytes to a file under dir and opens it as an archive; a failure to open throws,
// carrying the displayed error.
kolvex::ThorArchive open_patch(const TempDir& dir, const std::string& bytes) {
  auto patch = kolvex::ThorArchive::open(thor_fixture::write(dir, bytes));
  if (!patch) throw std::runtime_error(patch.error().display());
  return std::move(*patch);
}

// The installation's own partial and set-aside files below `root`.
int install_files_left(const fs::path& root) {
  int found = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Every entry whose name starts with ".ormlyn-install." counts, whether it is a file, folder
    // or link; the bool adds 0 or 1.
    found += entry.path().filename().string().starts_with(".ormlyn-install.");
  }
  return found;
}

fs::perms permissions_of(const fs::path& path) {
  // Only the permission bits are kept, so the result can be compared with a plain mode such as
  // 0700.
  return fs::status(path).permissions() & fs::perms::mask;
}

// Each backslash separates pieces, and empty pieces are skipped. A forward slash inside a piece is
// passed on to fs::path, and ".." is kept as written. A piece that is absolute, such as "/etc",
// replaces the whole path, as fs::path's operator/ does.
TEST(JoinWindowsRelativePath, AppendsEachBackslashPiece) {
  fs::path base = "C";
  struct Case {
    std::string_view name;
    fs::path expected;
  } cases[] = {
      {"texture\\a.bmp", "C/texture/a.bmp"},
      {"a\\\\b", "C/a/b"},
      {"\\a", "C/a"},
      {"a\\", "C/a/"},
      {"a/b\\c", "C/a/b/c"},
      {"..\\x", "C/../x"},
      {"a\\/etc", "/etc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join_windows_relative_path(base, c.name), c.expected) << c.name;
  }
}

// Refused names include: any ".." component, whichever separator is used; an absolute part; an
// empty name; a name that reduces to the directory itself, such as "\\\\" or ".\\."; and an
// embedded NUL. "." components are kept in the result.
TEST(ClientFilePath, RefusesNamesThatLeaveTheClientDirectory) {
  fs::path client = "/games/client";
  struct Case {
    std::string_view name;
    std::optional<fs::path> expected;  // nothing: refused
  } cases[] = {
      {"texture\\a.bmp", "/games/client/texture/a.bmp"},
      {".\\data\\b.spr", "/games/client/./data/b.spr"},
      {"a\\\\b", "/games/client/a/b"},
      {"data\\", "/games/client/data/"},
      {"..\\a.txt", std::nullopt},
      {"data\\..\\a.txt", std::nullopt},
      {"data/../../a.txt", std::nullopt},
      {"..", std::nullopt},
      {"data\\/etc/passwd", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"", std::nullopt},
      {"\\\\", std::nullopt},
      {".\\.", std::nullopt},
      {std::string_view("a\0b", 3), std::nullopt},
  };
  for (const auto& c : cases) {
    auto path = client_file_path(client, c.name);
    if (c.expected) {
      ASSERT_TRUE(path) << c.name;
      EXPECT_EQ(*path, *c.expected) << c.name;
    } else {
      ASSERT_FALSE(path) << c.name;
      EXPECT_EQ(path.error().joined(), "Patch entry '" + std::string(c.name) +
                                           "' does not name a file inside the client directory");
    }
  }
}

// Each test gets a fresh client folder inside a temporary directory; patch files are written
// beside that folder, not inside it.
class DiskInstall : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path client = dir / "client";
  void SetUp() override { fs::create_directories(client); }
};

TEST_F(DiskInstall, WritesFilesRemovesEntriesAndSkipsTheIntegrityFile) {
  write_file(client / "gone.txt", "old");
  write_file(client / "setup.sh", "old setup");
  // The owner-only mode checks that a replaced file keeps its old permissions.
  fs::permissions(client / "setup.sh", fs::perms(0700));
  write_file(client / "skins" / "v1.txt", "old skin");
  // A relative link that points inside the client directory; writing "skin.txt" must go through it
  // to skins/v1.txt.
  fs::create_symlink("skins/v1.txt", client / "skin.txt");
  auto patch = open_patch(dir, thor_fixture::archive_of({{"texture\\a.bmp", "bitmap"},
                                                         {"setup.sh", "new setup"},
                                                         {"data.integrity", "a=0x00000000"},
                                                         {"empty.txt", ""},
                                                         {"skin.txt", "new skin"}},
                                                        {"gone.txt", "never-there.txt"})
                                   .bytes());

  auto result = apply_patch_to_disk(client, patch);

  ASSERT_TRUE(result) << result.error().joined();
  EXPECT_EQ(*result, std::nullopt);
  EXPECT_EQ(read_file(client / "texture" / "a.bmp"), "bitmap");
  EXPECT_EQ(read_file(client / "setup.sh"), "new setup");
  EXPECT_EQ(permissions_of(client / "setup.sh"), fs::perms(0700));
  EXPECT_EQ(read_file(client / "empty.txt"), "");
  // The link survives as a link, and its target receives the new content.
  EXPECT_TRUE(fs::is_symlink(client / "skin.txt"));
  EXPECT_EQ(read_file(client / "skins" / "v1.txt"), "new skin");
  // Removing "never-there.txt", which does not exist, is not an error.
  EXPECT_FALSE(fs::exists(client / "gone.txt"));
  // The "data.integrity" entry is never written to disk.
  EXPECT_FALSE(fs::exists(client / "data.integrity"));
  EXPECT_EQ(install_files_left(client), 0);
}

// Each of d1 to d4 starts as a file, yet the patch needs each as a folder. Writing would fail if
// the removals did not run first.
TEST_F(DiskInstall, RemovesBeforeWritingFiles) {
  // Files the patch removes, to make room for the directories its files need.
  std::vector<Carried> files;
  std::vector<std::string> removals;
  for (std::string name : {"d1", "d2", "d3", "d4"}) {
    write_file(client / name, "old file");
    files.push_back({name + "\\sprite.spr", "sprite"});
    removals.push_back(name);
  }
  auto patch = open_patch(dir, thor_fixture::archive_of(files, removals).bytes());
  ASSERT_TRUE(apply_patch_to_disk(client, patch));
  for (std::string name : {"d1", "d2", "d3", "d4"}) {
    EXPECT_EQ(read_file(client / name / "sprite.spr"), "sprite");
  }
}

// A sound entry comes first in every patch. Finding no "good.txt" afterwards shows that all names,
// removals included, are checked before any file is written. The bad names are: a ".." escape, a
// mixed-separator escape, an absolute path after a backslash, a name that names only a folder, and
// two removals that point outside.
TEST_F(DiskInstall, RefusesThePatchBeforeWritingAnythingWhenANameLeavesTheDirectory) {
  write_file(dir / "victim.txt", "keep me");
  auto outside = (dir / "outside.txt").string();
  struct Case {
    std::string file;
    std::string removal;
  } cases[] = {
      {"..\\outside.txt", {}},       {"a/../../outside.txt", {}},
      {"data\\" + outside, {}},      {"data\\", {}},
      {"new.txt", "..\\victim.txt"}, {"new.txt", "data\\" + (dir / "victim.txt").string()},
  };
  for (const auto& c : cases) {
    std::vector<std::string> removals;
    if (!c.removal.empty()) removals.push_back(c.removal);
    auto patch = open_patch(
        dir, thor_fixture::archive_of({{"good.txt", "1"}, {c.file, "2"}}, removals).bytes());
    auto result = apply_patch_to_disk(client, patch);
    // The error names whichever entry was refused.
    auto refused = c.removal.empty() ? c.file : c.removal;
    ASSERT_FALSE(result) << refused;
    EXPECT_EQ(result.error().joined(),
              "Patch entry '" + refused + "' does not name a file inside the client directory");
    EXPECT_FALSE(fs::exists(client / "good.txt")) << refused;
    EXPECT_FALSE(fs::exists(dir / "outside.txt")) << refused;
    EXPECT_EQ(read_file(dir / "victim.txt"), "keep me") << refused;
  }
}

// The table says "b.txt" is 4 bytes, but its data inflates to 5. "a.txt" comes before it and is
// still not written, and the old "b.txt" stays.
TEST_F(DiskInstall, RefusesContentOfTheWrongSizeBeforeWritingAnything) {
  write_file(client / "b.txt", "old b");
  auto patch =
      open_patch(dir, patch_bytes({{"a.txt", "aaa"}, {"b.txt", "new b", 4}, {"c.txt", "ccc"}}));
  auto result = apply_patch_to_disk(client, patch);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().joined(),
            "Patch entry 'b.txt' is damaged: failed to parse archive: Decompressed content is not "
            "as expected");
  EXPECT_FALSE(fs::exists(client / "a.txt"));
  EXPECT_EQ(read_file(client / "b.txt"), "old b");
  EXPECT_FALSE(fs::exists(client / "c.txt"));
  EXPECT_EQ(install_files_left(client), 0);
}

// Entries past the decoder's whole-entry size go through the streaming path: written
// whole when sound, refused before anything is written when their size is wrong.
TEST_F(DiskInstall, StreamsLargeEntries) {
  // 24 << 20 is 25,165,824 bytes. The multiplied-and-shifted index makes the bytes vary along the
  // file.
  std::string large(24 << 20, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 7919) >> 12);
  auto sound = open_patch(dir, patch_bytes({{"big.bin", large}}));
  ASSERT_TRUE(apply_patch_to_disk(client, sound));
  EXPECT_EQ(read_file(client / "big.bin"), large);

  // Sizes one byte short and one byte over are both refused. "a.txt" is not written and "big2.bin"
  // never appears, so the size of a streamed entry is also checked before anything is put in
  // place.
  for (std::int32_t wrong :
       {static_cast<std::int32_t>(large.size()) - 1, static_cast<std::int32_t>(large.size()) + 1}) {
    auto damaged = open_patch(dir, patch_bytes({{"a.txt", "a"}, {"big2.bin", large, wrong}}));
    auto result = apply_patch_to_disk(client, damaged);
    ASSERT_FALSE(result) << wrong;
    EXPECT_EQ(result.error().joined(),
              "Patch entry 'big2.bin' is damaged: failed to parse archive: Decompressed content "
              "is not as expected");
    EXPECT_FALSE(fs::exists(client / "a.txt"));
    EXPECT_FALSE(fs::exists(client / "big2.bin"));
  }
}

// Links already in the client directory lead writes and removals only to places inside
// it: a link to something outside is replaced or left alone, never written through.
TEST_F(DiskInstall, NeverWritesThroughALinkThatLeadsOutside) {
  fs::create_directories(dir / "elsewhere");
  write_file(dir / "elsewhere" / "victim.txt", "keep me");
  write_file(dir / "outside.txt", "keep me too");
  fs::create_symlink(dir / "outside.txt", client / "linked.txt");
  fs::create_symlink(dir / "elsewhere", client / "linked_folder");
  fs::create_symlink(dir / "elsewhere", client / "removal_folder");
  // A link planted at a partial file's name points outside; "planted.part" must not appear, so the
  // installer did not write through it.
  fs::create_symlink(dir / "planted.part", client / ".ormlyn-install.1.part");
  fs::create_directories(client / "inside");
  write_file(client / "inside" / "target.txt", "old");
  fs::create_symlink("inside/target.txt", client / "inside_link.txt");

  auto patch = open_patch(
      dir, thor_fixture::archive_of({{"linked.txt", "new"}, {"inside_link.txt", "followed"}},
                                    {"removal_folder\\victim.txt"})
               .bytes());
  auto result = apply_patch_to_disk(client, patch);
  ASSERT_TRUE(result) << result.error().joined();
  EXPECT_EQ(read_file(dir / "outside.txt"), "keep me too");
  // The link that leads outside is replaced by a regular file holding the new content.
  EXPECT_FALSE(fs::is_symlink(client / "linked.txt"));
  EXPECT_EQ(read_file(client / "linked.txt"), "new");
  // The removal through a folder link leading outside is not carried out, and the installation
  // still succeeds.
  EXPECT_EQ(read_file(dir / "elsewhere" / "victim.txt"), "keep me");
  // A link that leads inside is followed, as with "skin.txt" above.
  EXPECT_TRUE(fs::is_symlink(client / "inside_link.txt"));
  EXPECT_EQ(read_file(client / "inside" / "target.txt"), "followed");
  EXPECT_FALSE(fs::exists(dir / "planted.part"));

  auto planting =
      open_patch(dir, thor_fixture::archive_of({{"linked_folder\\new.txt", "x"}}).bytes());
  // Writing under a folder link that leads outside fails the whole patch with its own message, and
  // nothing is created there.
  auto planted = apply_patch_to_disk(client, planting);
  ASSERT_FALSE(planted);
  EXPECT_EQ(planted.error().joined(),
            "Patch entry 'linked_folder\\new.txt' leads outside the client directory through a "
            "symbolic link");
  EXPECT_FALSE(fs::exists(dir / "elsewhere" / "new.txt"));
}

// Everything below `root`: each folder, link and file with what it holds.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Keys are generic relative paths in a sorted map, so comparing two snapshots compares the
    // whole tree.
    auto name = entry.path().lexically_relative(root).generic_string();
    // The link check comes first because is_directory follows links. The iterator does not descend
    // into linked folders, so their contents are not listed.
    if (entry.is_symlink()) {
      found[name] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      found[name] = "folder";
    } else {
      found[name] = "file " + read_file(entry.path());
    }
  }
  return found;
}

// A folder where the new version has a file: the patch removes the folder's files, and
// the emptied folder, sub-folders and all, makes way for the file.
TEST_F(DiskInstall, ReplacesAFolderThePatchEmptied) {
  // "data/x" holds a file and a sub-folder with a file. Once both files are removed, the folder,
  // empty sub-folder included, gives way to the new file.
  write_file(client / "data" / "x" / "a.txt", "a");
  write_file(client / "data" / "x" / "sub" / "b.txt", "b");
  auto patch = open_patch(dir, thor_fixture::archive_of({{"data\\x", "now a file"}},
                                                        {"data\\x\\a.txt", "data\\x\\sub\\b.txt"})
                                   .bytes());
  auto result = apply_patch_to_disk(client, patch);
  ASSERT_TRUE(result) << result.error().joined();
  EXPECT_EQ(snapshot(client), (std::map<std::string, std::string>{{"data", "folder"},
                                                                  {"data/x", "file now a file"}}));
}

// A failure at any step, before or after files were renamed into place, puts back all
// the installation changed: removed files, replaced files, new folders, partial files.
TEST_F(DiskInstall, AFailedInstallationLeavesTheDirectoryAsItWas) {
  struct Case {
    const char* label;
    std::vector<Carried> last;  // added after the files that install well
    const char* error;
    // When true, the case creates a non-empty folder at entry 4's partial file name.
    bool busy_partial = false;  // a folder holds the last file's partial file name
  };
  const Case cases[] = {
      // Removals are entries 0 and 1, so the last file is entry 4.
      {"its partial file cannot be made", {{"last.txt", "x"}}, "Cannot create", true},
      {"a folder holding a player's file is in the way",
       {{"keep", "x"}},
       "Cannot replace the folder"},
      // Found only when the files before it were already renamed into place.
      {"a link to a folder is in the way", {{"folder_link", "x"}}, "Cannot keep the old content"},
      {"two files at one place", {{"two\\one", "x"}, {"two/one", "y"}}, "name the same file"},
      {"a file where another needs its folder",
       {{"three", "x"}, {"three\\f", "y"}},
       "needs the folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from a freshly built directory, because the snapshot is taken from scratch
    // every time.
    fs::remove_all(client);
    write_file(client / "old.txt", "old");
    write_file(client / "gone.txt", "gone");
    write_file(client / "folder" / "f.txt", "f");
    if (c.busy_partial) write_file(client / ".ormlyn-install.4.part" / "busy", "");
    // "keep" holds a file the patch never names, so a file called "keep" cannot replace that
    // folder.
    write_file(client / "keep" / "mine.txt", "the player's");
    fs::create_directories(client / "somewhere");
    // "folder_link" points inside the client directory; a file entry of that name cannot set the
    // link aside.
    fs::create_symlink("somewhere", client / "folder_link");
    // The snapshot includes the busy partial folder and both links, so these too must come back
    // unchanged.
    const auto before = snapshot(client);

    std::vector<Carried> files = {{"old.txt", "new"}, {"new\\deep\\n.txt", "n"}};
    files.insert(files.end(), c.last.begin(), c.last.end());
    auto patch =
        open_patch(dir, thor_fixture::archive_of(files, {"gone.txt", "folder\\f.txt"}).bytes());
    auto result = apply_patch_to_disk(client, patch);
    ASSERT_FALSE(result);
    // The error is matched by a fragment because the full message includes paths.
    EXPECT_NE(result.error().joined().find(c.error), std::string::npos) << result.error().joined();
    // An equal snapshot means "gone.txt" and "folder/f.txt" are back, "old.txt" still reads "old",
    // and no "new" folder or partial file remains.
    EXPECT_EQ(snapshot(client), before);
  }
}

// A client directory whose launcher is a copy of the install helper, run as a child
// process so that it is the running executable.
class RunningLauncher : public DiskInstall {
 protected:
  void SetUp() override {
    DiskInstall::SetUp();
    // The helper binary becomes client/launcher with mode 0750. "launcher.old" starts with
    // different bytes, so overwriting it can be seen.
    fs::copy_file(ORMLYN_INSTALL_HELPER, launcher);
    fs::permissions(launcher, fs::perms(0750));
    write_file(client / "launcher.old", "an older build");
  }

  // Runs the launcher with the given arguments; its standard output without the newline.
  std::string run(const std::string& arguments) {
    // The path is single-quoted because popen runs the command through the shell.
    std::string command = "'" + launcher.string() + "' " + arguments;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("popen failed");
    std::string output;
    char buffer[512];
    while (auto n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ::pclose(pipe);
    // Drops the single newline the helper prints after its answer.
    if (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
  }
  std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

  fs::path launcher = client / "launcher";
  // The helper's bytes are read once, to compare against whatever ends up at the launcher's paths.
  std::string helper_bytes = read_file(ORMLYN_INSTALL_HELPER);
};

// Another file and a missing path both answer false and leave the launcher alone. A link to the
// launcher resolves to the running executable, so the launcher is moved to "launcher.old",
// replacing the older build.
TEST_F(RunningLauncher, MovesItselfAsideOnlyWhenThePathIsItself) {
  write_file(client / "other", "not the launcher");
  EXPECT_EQ(run("move-aside " + quoted(client / "other")), "false");
  EXPECT_EQ(run("move-aside " + quoted(client / "missing")), "false");
  EXPECT_EQ(read_file(launcher), helper_bytes);

  fs::create_symlink("launcher", client / "link");
  EXPECT_EQ(run("move-aside " + quoted(client / "link")), "true");
  EXPECT_FALSE(fs::exists(launcher));
  EXPECT_EQ(read_file(client / "launcher.old"), helper_bytes);
}

TEST_F(RunningLauncher, ReplacesItselfWithTheNewBuildAndItsPermissions) {
  auto bytes = thor_fixture::archive_of({{"launcher", "new build"}, {"other.txt", "x"}}).bytes();
  auto patch = thor_fixture::write(dir, bytes);

  // The helper prints the path it wrote over the running executable; here that is the launcher
  // itself.
  EXPECT_EQ(run("apply " + quoted(patch) + " " + quoted(client)), launcher.string());

  EXPECT_EQ(read_file(launcher), "new build");
  // The new build keeps the old build's 0750 mode, the old build is kept as "launcher.old", and
  // the other entries install as usual.
  EXPECT_EQ(permissions_of(launcher), fs::perms(0750));
  EXPECT_EQ(read_file(client / "launcher.old"), helper_bytes);
  EXPECT_EQ(read_file(client / "other.txt"), "x");
}

// "bin/start" is a relative link to the launcher. The link stays, the launcher gets the new
// content, and the reported path is the entry's own path rather than its target.
TEST_F(RunningLauncher, ReplacesItselfThroughASymbolicLink) {
  fs::create_directories(client / "bin");
  fs::create_symlink("../launcher", client / "bin" / "start");
  auto patch = thor_fixture::write(dir, thor_fixture::archive_of({{"bin\\start", "new"}}).bytes());

  EXPECT_EQ(run("apply " + quoted(patch) + " " + quoted(client)), (client / "bin/start").string());

  EXPECT_TRUE(fs::is_symlink(client / "bin" / "start"));
  EXPECT_EQ(read_file(launcher), "new");
  EXPECT_EQ(permissions_of(launcher), fs::perms(0750));
  EXPECT_EQ(read_file(client / "launcher.old"), helper_bytes);
}

TEST_F(RunningLauncher, PutsItselfBackWhenTheInstallationFails) {
  // The new build cannot be written: nothing was moved yet.
  auto patch = thor_fixture::write(dir, patch_bytes({{"launcher", "new build"}}));
  // A folder that cannot be removed holds the name the new build is written under.
  write_file(client / ".ormlyn-install.0.part" / "busy", "");
  // Writing the new build fails before anything is moved. The launcher and its mode are unchanged,
  // and "launcher.old" still holds the older build.
  EXPECT_EQ(run("apply " + quoted(patch) + " " + quoted(client)),
            "error: Cannot create " + (client / ".ormlyn-install.0.part").string() +
                ": io error: File exists");
  EXPECT_EQ(read_file(launcher), helper_bytes);
  EXPECT_EQ(permissions_of(launcher), fs::perms(0750));
  EXPECT_EQ(read_file(client / "launcher.old"), "an older build");

  // A later file fails once the new build is in place: the old build comes back.
  fs::remove_all(client / ".ormlyn-install.0.part");
  fs::create_directories(client / "somewhere");
  fs::create_symlink("somewhere", client / "folder_link");
  // The launcher entry comes first and "folder_link" fails after it; the old build must then come
  // back with its mode, and no install files may remain.
  patch = thor_fixture::write(dir, patch_bytes({{"launcher", "new build"}, {"folder_link", "x"}}));
  EXPECT_TRUE(run("apply " + quoted(patch) + " " + quoted(client))
                  .starts_with("error: Cannot keep the old content of"));
  EXPECT_EQ(read_file(launcher), helper_bytes);
  EXPECT_EQ(permissions_of(launcher), fs::perms(0750));
  EXPECT_EQ(install_files_left(client), 0);
}

}  // namespace
}  // namespace ormlyn::patcher
