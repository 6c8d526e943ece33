// Checking a client against the manifest of its published release, on real files: a
// published folder is made, copied as the player's client, damaged, and checked.

#include "repair/verify_client.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "kolvex/manifest/published_client.hpp"
#include "repair/manifest_document.hpp"
#include "support/grf_patch_fixture.hpp"
#include "test_support/run_program.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using grf_patch_fixture::Contents;
using grf_patch_fixture::write_grf;

// Builds 40 tiles of 3000 + 97 * i repeated letters plus the digits of i * i, for example tile7 is
// 3679 'h' bytes then "49", plus an entry with a space in its name and a 70006-byte entry whose
// name holds bytes above 0x7F.
Contents data_entries() {
  Contents files;
  for (int i = 0; i < 40; ++i) {
    files["data\\texture\\tile" + std::to_string(i) + ".bmp"] =
        std::string(3000 + 97 * i, static_cast<char>('a' + i % 26)) + std::to_string(i * i);
  }
  files["data\\a b.txt"] = "a name with a space";
  files["data\\\xC3\xA9t\xC3\xA9.spr"] = std::string(70000, 'e') + "summer";
  return files;
}

// The published folder and the player's copy of it.
struct Release {
  // dir is declared first because published and client are built from it, and members are set up
  // in declaration order.
  test_support::TempDir dir;
  fs::path published = dir / "published";
  fs::path client = dir / "client";
  Contents data = data_entries();
  kolvex::ClientManifest manifest;

  Release() {
    fs::create_directories(published);
    write_grf(published / "data.grf", data);
    write_grf(published / "sprite.grf", {{"sprite\\hero.spr", std::string(9000, 'h')}});
    test_support::write_file(published / "BGM/01.mp3", std::string(50000, 'm'));
    test_support::write_file(published / "System/read me.txt", "welcome");
    // The 5 passed here is written into the manifest as "index 5", the text VerifyTool alters.
    auto described = kolvex::describe_published_client(published, 5, {});
    if (!described) throw std::runtime_error(described.error());
    manifest = std::move(*described);
    // The client is copied after the manifest is described, so it starts identical to the release
    // the manifest lists.
    fs::copy(published, client, fs::copy_options::recursive);
  }

  // An unknown archive or entry name throws, so a mistyped case fails at once instead of checking
  // the wrong bytes.
  const kolvex::ManifestArchive& listed(std::string_view archive) const {
    for (const auto& a : manifest.archives) {
      if (a.path == archive) return a;
    }
    throw std::runtime_error("no archive " + std::string(archive));
  }
  const kolvex::ManifestEntry& entry(std::string_view archive, std::string_view name) const {
    for (const auto& e : listed(archive).entries) {
      if (e.name == name) return e;
    }
    throw std::runtime_error("no entry " + std::string(name));
  }

  // Overwrites bytes of a client file in place.
  void poke(std::string_view file, std::uint64_t offset, std::string_view bytes) {
    auto content = test_support::read_file(client / file);
    // std::string::replace throws std::out_of_range if offset lies beyond the file's end.
    content.replace(offset, bytes.size(), bytes);
    test_support::write_file(client / file, content);
  }
  void flip_entry(std::string_view archive, std::string_view name) {
    const auto& e = entry(archive, name);
    auto content = test_support::read_file(client / archive);
    // One bit (0x40) of the middle stored byte is flipped; for a stored length of 3000 that is
    // offset + 1500, and the table is untouched, so only this entry is wrong.
    content[e.offset + e.stored_length() / 2] ^= 0x40;
    test_support::write_file(client / archive, content);
  }

  ormlyn::repair::ClientFindings verify(const ormlyn::repair::VerifyOptions& options = {}) {
    // Three workers run the check, and join waits for them before the pool is destroyed.
    asio::thread_pool workers(3);
    auto findings = ormlyn::repair::verify_client(client, manifest, workers, options);
    workers.join();
    return findings;
  }
};

const std::string tile7 = "data\\texture\\tile7.bmp";
const std::string tile39 = "data\\texture\\tile39.bmp";

struct DamageCase {
  std::string name;
  std::function<void(Release&)> damage;
  // Each line of describe_findings begins with the expected one, in this order.
  std::vector<std::string> lines;
  bool sound = false;
};

TEST(VerifyClient, FindsEachDamageAndListsWhatThePlayerAdded) {
  // Each case gets a fresh Release, so damage from one case never reaches the next.
  const std::vector<DamageCase> cases = {
      {"an untouched client", [](Release&) {}, {}, true},
      {"flipped bytes in an entry's data",
       [](Release& r) { r.flip_entry("data.grf", tile7); },
       {"'data.grf': entry '" + tile7 + "': wrong content"}},
      {"an entry missing from the table",
       [](Release& r) {
         auto files = r.data;
         files.erase(tile7);
         write_grf(r.client / "data.grf", files);
       },
       {"'data.grf': entry '" + tile7 + "': missing from the table"}},
      {"a truncated archive: the table and the last entry's end are gone",
       [](Release& r) {
         // Cutting the file 10 bytes before the last entry's end removes the table after it and
         // spoils that entry, while earlier entries are still checked at their published offsets.
         const auto& last = r.entry("data.grf", "data\\\xC3\xA9t\xC3\xA9.spr");
         fs::resize_file(r.client / "data.grf", last.offset + last.stored_length() - 10);
       },
       {"'data.grf': truncated archive (", "'data.grf': unreadable table (",
        "'data.grf': entry 'data\\\xC3\xA9t\xC3\xA9.spr': wrong content"}},
      {"a damaged table: the entries are found at their published places",
       [](Release& r) {
         const auto& a = r.listed("data.grf");
         // Three bytes in the middle of the table are spoiled; the entries are still read at the
         // manifest's offsets, so none is reported.
         r.poke("data.grf", a.table_offset + a.table_size / 2, "\xff\x00\xff");
       },
       {"'data.grf': unreadable table ("}},
      {"a damaged header",
       [](Release& r) { r.poke("sprite.grf", 0, std::string(16, '\0')); },
       {"'sprite.grf': damaged header"}},
      {"a header that points elsewhere",
       [](Release& r) { r.poke("sprite.grf", 30, std::string("\x01\x00\x00\x00", 4)); },
       {"'sprite.grf': damaged header"}},
      {"a missing archive",
       [](Release& r) { fs::remove(r.client / "sprite.grf"); },
       {"'sprite.grf': missing archive"}},
      {"a deleted and a changed loose file",
       [](Release& r) {
         fs::remove(r.client / "BGM/01.mp3");
         r.poke("System/read me.txt", 0, "W");
       },
       {"'BGM/01.mp3': missing file", "'System/read me.txt': wrong content"}},
      {"an extra entry, which moves the others, and an extra file: kept, and sound",
       [](Release& r) {
         // Adding an entry rewrites the archive, so the other entries move, yet the client is
         // still sound and the extra is reported as kept.
         auto files = r.data;
         files["data\\mods\\hat.spr"] = "a player's hat";
         write_grf(r.client / "data.grf", files);
         test_support::write_file(r.client / "mods/readme.txt", "mine");
       },
       {"'data.grf': extra entry 'data\\mods\\hat.spr' (kept)",
        "'mods/readme.txt': extra file (kept)"},
       true},
      {"several at once",
       [](Release& r) {
         r.flip_entry("data.grf", tile39);
         r.flip_entry("data.grf", tile7);
         const auto& a = r.listed("data.grf");
         r.poke("data.grf", a.table_offset + a.table_size / 2, "\xff\x00\xff");
         r.poke("sprite.grf", 0, "X");
         fs::remove(r.client / "System/read me.txt");
         test_support::write_file(r.client / "extra.dat", "x");
       },
       {"'data.grf': unreadable table (", "'data.grf': entry '" + tile39 + "': wrong content",
        "'data.grf': entry '" + tile7 + "': wrong content", "'sprite.grf': damaged header",
        "'System/read me.txt': missing file", "'extra.dat': extra file (kept)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Release release;
    c.damage(release);
    const auto findings = release.verify();
    const auto lines = ormlyn::repair::describe_findings(findings, release.manifest);
    EXPECT_EQ(findings.sound(), c.sound);
    // The size is asserted first so the prefix loop below cannot index past either vector.
    ASSERT_EQ(lines.size(), c.lines.size()) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(lines[i].starts_with(c.lines[i])) << lines[i] << "\nexpected " << c.lines[i];
    }
  }
}

TEST(VerifyClient, ReportsProgressToTheEndAndStopsWhenAsked) {
  Release release;
  std::vector<ormlyn::repair::VerifyProgress> seen;
  auto findings = release.verify(
      {.progress = [&](const ormlyn::repair::VerifyProgress& p) { seen.push_back(p); }});
  EXPECT_TRUE(findings.sound());
  ASSERT_FALSE(seen.empty());
  // The expected total is the sum of every entry's stored length and every loose file's size.
  std::uint64_t total = 0;
  for (const auto& archive : release.manifest.archives) {
    for (const auto& entry : archive.entries) total += entry.stored_length();
  }
  for (const auto& file : release.manifest.files) total += file.size;
  EXPECT_EQ(seen.back().total, total);
  EXPECT_EQ(seen.back().done, seen.back().total);

  // An archive that is not there counts as done.
  fs::remove(release.client / "data.grf");
  seen.clear();
  // data.grf is gone, yet the final progress still reaches the full total because a missing
  // archive counts as done.
  findings = release.verify(
      {.progress = [&](const ormlyn::repair::VerifyProgress& p) { seen.push_back(p); }});
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().done, total);

  std::stop_source stop;
  stop.request_stop();
  // A stop requested before the check begins marks the findings stopped, and stopped findings are
  // never sound.
  findings = release.verify({.stop = stop.get_token()});
  EXPECT_TRUE(findings.stopped);
  EXPECT_FALSE(findings.sound());
}

// `ormlyn-tool verify`, run as a player or operator runs it.
TEST(VerifyTool, PrintsDamageAndExitsOneOnlyForDamageOrAnUntrustedManifest) {
  Release release;
  const auto key = kolvex::SecretKey::generate();
  const auto other = kolvex::SecretKey::generate();
  // The verify tool trusts only the key passed with --key; other is generated to show a manifest
  // signed by a key it does not trust.
  const auto public_key = kolvex::to_base64(key.public_key());
  auto document = kolvex::write_client_manifest(release.manifest, &key);
  ASSERT_TRUE(document) << document.error();
  const auto manifest = release.dir / "client.manifest";
  test_support::write_file(manifest, *document);
  auto verify = [&](std::vector<std::string> extra) {
    std::vector<std::string> args{ORMLYN_TOOL_PATH, "verify", release.client.string(), "--manifest",
                                  manifest.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return test_support::run_program(args);
  };

  auto sound = verify({"--key", public_key});
  EXPECT_EQ(sound.exit_status, 0) << sound.err;
  // The 43 entries are data.grf's 42 and sprite.grf's 1; the 2 files are BGM/01.mp3 and
  // System/read me.txt.
  EXPECT_EQ(sound.out, "2 archives (43 entries) and 2 files checked: all sound\n");

  test_support::write_file(release.client / "mods/x.txt", "mine");
  release.flip_entry("data.grf", tile7);
  auto damaged = verify({"--key", public_key});
  EXPECT_EQ(damaged.exit_status, 1) << damaged.err;
  // The extra file is listed but, as seen earlier, alone would still be sound; the flipped entry
  // is what makes the exit status 1.
  EXPECT_EQ(damaged.out, "'data.grf': entry '" + tile7 +
                             "': wrong content\n'mods/x.txt': extra file (kept)\n"
                             "2 archives (43 entries) and 2 files checked: damaged\n");

  auto unknown = verify({"--key", kolvex::to_base64(other.public_key())});
  EXPECT_EQ(unknown.exit_status, 1);
  // A manifest signed by an unknown key is refused before any check, so nothing is printed to
  // standard output.
  EXPECT_EQ(unknown.out, "");
  EXPECT_NE(unknown.err.find("signed by an unknown key"), std::string::npos) << unknown.err;

  auto tampered = *document;
  // Replacing the seven characters of "index 5" with "index 6" leaves the signature unchanged, so
  // it no longer matches the document.
  tampered.replace(tampered.find("index 5"), 7, "index 6");
  test_support::write_file(manifest, tampered);
  auto refused = verify({"--key", public_key});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("signature does not match"), std::string::npos) << refused.err;
}

}  // namespace
