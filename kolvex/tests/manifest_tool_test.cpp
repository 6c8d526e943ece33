// `kolvex manifest make` and `manifest verify`, run as operators run them on a client
// folder before they publish it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "grf_fixture.hpp"
#include "kolvex/grf/reader.hpp"
#include "kolvex/manifest/client_manifest.hpp"
#include "kolvex_tool.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

// A client folder, a key, and the manifest made of the folder.
struct ReleaseFolder {
  // Members initialize in declaration order, so dir must stay first: folder, key and manifest are
  // built from it.
  test_support::TempDir dir;
  fs::path folder = dir / "client";
  fs::path key = dir / "signing.key";
  // The manifest is written inside the folder it describes, which make must then leave out of its
  // own file list.
  fs::path manifest = folder / "client.manifest";
  std::string public_key;

  ReleaseFolder() {
    // keygen is reached through plist. The first line of its standard output is the public key
    // that verify is later given.
    auto made = run_kolvex({"plist", "keygen", key.string()});
    EXPECT_EQ(made.exit_status, 0) << made.err;
    public_key = made.out.substr(0, made.out.find('\n'));
    write_file(dir / "src/data/a b.txt", "hello");
    write_file(dir / "src/data/\xC3\xA9t\xC3\xA9.spr", std::string(20000, 'e'));
    write_file(dir / "src/data/texture/x.bmp", std::string(5000, 'x'));
    fs::create_directories(folder);
    // data.grf is packed from src, which lies outside the client folder, so the folder holds only
    // the archives and the loose files written below.
    auto packed =
        run_kolvex({"grf", "pack", (dir / "src").string(), (folder / "data.grf").string()});
    EXPECT_EQ(packed.exit_status, 0) << packed.err;
    write_file(folder / "BGM/01 intro.mp3", std::string(3000, 'm'));
    write_file(folder / "System/readme.txt", "welcome");
    // An archive with bytes no entry holds: 4 bytes of entry, 6 of free space.
    const std::string table = grf_fixture::table({{.name = "held.txt",
                                                   .size_compressed = 4,
                                                   .size_compressed_aligned = 4,
                                                   .size = 4,
                                                   .stored_offset = 0}});
    // held.txt's table entry places it at stored offset 0 with 4 stored bytes out of the 10-byte
    // content.
    write_file(folder / "holes.grf", grf_fixture::archive("HELDfree..", table, 1));
  }

  test_support::ProgramResult make() {
    // Index 12 comes back as patch_index in the parsed manifest.
    return run_kolvex({"manifest", "make", folder.string(), manifest.string(), "--index", "12",
                       "--secret-key", key.string()});
  }
  test_support::ProgramResult verify() {
    return run_kolvex(
        {"manifest", "verify", "--public-key", public_key, manifest.string(), folder.string()});
  }
  // On a parse failure the test is marked failed and an empty manifest is returned, so the
  // callers' size assertions stop before any indexing.
  kolvex::ClientManifest parsed() {
    auto document = kolvex::parse_client_manifest(read_file(manifest));
    EXPECT_TRUE(document) << document.error();
    return document ? document->manifest : kolvex::ClientManifest{};
  }
};

TEST(ManifestTool, MakeListsEveryEntryAsTheReaderReadsItAndEveryLooseFile) {
  ReleaseFolder p;
  auto made = p.make();
  ASSERT_EQ(made.exit_status, 0) << made.err;
  // Two archives, data.grf with three entries and holes.grf with one, give 4 entries. The two
  // loose files do not include client.manifest itself.
  EXPECT_NE(made.out.find(": index 12, 2 archives (4 entries), 2 files, signed by key "),
            std::string::npos)
      << made.out;
  const auto manifest = p.parsed();
  EXPECT_EQ(manifest.patch_index, 12u);
  ASSERT_EQ(manifest.archives.size(), 2u);
  const auto& data = manifest.archives[0];
  EXPECT_EQ(data.path, "data.grf");
  EXPECT_EQ(data.size, fs::file_size(p.folder / "data.grf"));
  auto archive = kolvex::GrfArchive::open(p.folder / "data.grf");
  ASSERT_TRUE(archive);
  std::vector<std::string> names;
  // Each listed entry is matched against the reader: the same offset, aligned stored size and
  // size, and a SHA-256 taken over the stored bytes rather than the unpacked content.
  for (const auto& entry : data.entries) {
    names.push_back(entry.name);
    auto found = archive->get_entry(entry.name);
    ASSERT_TRUE(found) << entry.name;
    EXPECT_EQ(entry.offset, found->offset);
    EXPECT_EQ(entry.size_compressed_aligned, found->size_compressed_aligned);
    EXPECT_EQ(entry.size, found->size);
    auto stored = archive->read_stored_content(entry.name);
    ASSERT_TRUE(stored);
    kolvex::Sha256 hasher;
    hasher.update(*stored);
    EXPECT_EQ(entry.sha256, hasher.finish()) << entry.name;
  }
  // Names use backslashes and come in byte order, so the name that begins with a non-ASCII byte
  // sorts after the ASCII ones.
  EXPECT_EQ(names, (std::vector<std::string>{"data\\a b.txt", "data\\texture\\x.bmp",
                                             "data\\\xC3\xA9t\xC3\xA9.spr"}));
  // The free space between the entry and the table is listed, hashed.
  const auto& holes = manifest.archives[1];
  ASSERT_EQ(holes.gaps.size(), 1u);
  // The gap starts at offset 50 and runs 6 bytes, matching the free bytes that follow held.txt's
  // 4.
  EXPECT_EQ(holes.gaps[0].offset, 50u);
  EXPECT_EQ(holes.gaps[0].size, 6u);
  // The manifest does not list itself.
  ASSERT_EQ(manifest.files.size(), 2u);
  // Loose file paths keep forward slashes and sort by path, so BGM comes before System.
  EXPECT_EQ(manifest.files[0].path, "BGM/01 intro.mp3");
  EXPECT_EQ(manifest.files[0].size, 3000u);
  EXPECT_EQ(manifest.files[1].path, "System/readme.txt");

  auto verified = p.verify();
  EXPECT_EQ(verified.exit_status, 0) << verified.out << verified.err;
  EXPECT_NE(verified.out.find(": 0 faults\n"), std::string::npos) << verified.out;
}

TEST(ManifestTool, VerifyFindsEveryDifferenceOneLineEach) {
  struct Case {
    std::string name;
    std::function<void(ReleaseFolder&)> change;
    std::vector<std::string> faults;  // each found in the output
  };
  // Overwrites bytes.size() bytes in place at offset at, so the file keeps its length.
  auto poke = [](const fs::path& file, std::uint64_t at, std::string_view bytes) {
    auto content = read_file(file);
    content.replace(at, bytes.size(), bytes);
    write_file(file, content);
  };
  // The reader does not read offset 20 of data.grf, yet verify must still report a change there as
  // a header difference. Offset 52 of holes.grf lies inside the gap that spans 50 to 55.
  const std::vector<Case> cases = {
      {"a flipped byte of an entry",
       [&](ReleaseFolder& p) { poke(p.folder / "data.grf", 47, "!"); },
       {"entry 'data\\a b.txt': its stored bytes differ"}},
      {"the header's filler, which the reader does not read",
       [&](ReleaseFolder& p) { poke(p.folder / "data.grf", 20, "!"); },
       {"data.grf': the header differs"}},
      {"a byte of free space",
       [&](ReleaseFolder& p) { poke(p.folder / "holes.grf", 52, "!"); },
       {"holes.grf': the bytes between the entries differ"}},
      {"a changed, a missing and an extra file",
       [&](ReleaseFolder& p) {
         poke(p.folder / "System/readme.txt", 0, "W");
         fs::remove(p.folder / "BGM/01 intro.mp3");
         write_file(p.folder / "extra.txt", "x");
       },
       {"readme.txt': its SHA-256 differs from the manifest's",
        "01 intro.mp3': ", "extra.txt' is not in the manifest"}},
      {"a manifest signed by another key",
       [&](ReleaseFolder& p) {
         // The new key's standard output is the public key followed by one newline, which pop_back
         // drops.
         p.public_key = run_kolvex({"plist", "keygen", (p.dir / "other.key").string()}).out;
         p.public_key.pop_back();
       },
       {"client.manifest': signed by an unknown key"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a freshly made folder and manifest, so the faults of one case do not
    // add to the next.
    ReleaseFolder p;
    ASSERT_EQ(p.make().exit_status, 0);
    c.change(p);
    auto verified = p.verify();
    EXPECT_EQ(verified.exit_status, 1) << verified.out << verified.err;
    for (const auto& fault : c.faults) {
      EXPECT_NE(verified.out.find(fault), std::string::npos) << fault << "\n" << verified.out;
    }
    // The count must equal the expected lines: the three-fault case needs ": 3 fault", which the
    // summary ": 3 faults" contains.
    EXPECT_NE(verified.out.find(": " + std::to_string(c.faults.size()) + " fault"),
              std::string::npos)
        << verified.out;
  }
}

TEST(ManifestTool, MakeRefusesLinksAndUnreadableArchivesAndWritesNothing) {
  // One spoiler adds a symbolic link, the other a file with the uppercase .GRF extension that is
  // not an archive. Either one must make make fail.
  for (const auto& spoil : std::vector<std::function<void(ReleaseFolder&)>>{
           [](ReleaseFolder& p) { fs::create_symlink("/etc/hostname", p.folder / "System/link"); },
           [](ReleaseFolder& p) { write_file(p.folder / "broken.GRF", "not an archive"); },
       }) {
    ReleaseFolder p;
    spoil(p);
    auto made = p.make();
    EXPECT_EQ(made.exit_status, 1);
    EXPECT_TRUE(made.err.find("link") != std::string::npos ||
                made.err.find("broken.GRF") != std::string::npos)
        << made.err;
    // A failing make writes no manifest at all.
    EXPECT_FALSE(fs::exists(p.manifest));
  }
}

}  // namespace
