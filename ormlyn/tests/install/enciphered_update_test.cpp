/*
 * Checks `apply_batch_to_encrypted_grf` against a plain reference. The same patches go to an
 * unenciphered archive through `apply_patch_to_grf`, and the enciphered archive must come out as
 * the xored form of that result. Its permissions must be kept, and no work file may remain beside
 * it. A second test makes the update fail in three ways and requires the enciphered bytes to stay
 * exactly as they were, in place and by rebuild.
 */
#include "install/enciphered_update.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "install/enciphered_grf.hpp"
#include "install/grf_archive.hpp"
#include "support/grf_patch_fixture.hpp"
#include "test_support/temp_dir.hpp"

namespace ormlyn::patcher {
namespace {

namespace fs = std::filesystem;
using grf_patch_fixture::Contents;
using grf_patch_fixture::names_in;
using grf_patch_fixture::Patch;
using grf_patch_fixture::value_or_throw;
using grf_patch_fixture::xored;
using test_support::read_file;
using test_support::write_file;

Result<void> apply_to_enciphered(bool in_place, const fs::path& archive,
                                 const kolvex::ThorArchive& patch) {
  PatchBatch batch;
  // An error from add is returned as it is, before the archive is touched.
  if (auto added = batch.add(patch); !added) return added;
  return apply_batch_to_encrypted_grf(in_place, archive, batch);
}

std::string random_text(std::mt19937_64& random, std::size_t size) {
  std::string out(size, '\0');
  // Each character takes the low byte of one 64-bit draw.
  for (auto& c : out) c = static_cast<char>(random());
  return out;
}

// plain_client holds the unenciphered reference and client the enciphered archive. They are kept
// in separate directories so that names_in(client) sees only the enciphered archive's neighbours.
class EncipheredUpdate : public ::testing::Test {
 protected:
  test_support::TempDir dir;
  fs::path plain_client = dir / "plain";
  fs::path client = dir / "client";
  fs::path archive = client / "data.grf";

  void SetUp() override {
    fs::create_directories(plain_client);
    fs::create_directories(client);
  }

  kolvex::ThorArchive patch(const std::string& name, const Patch& contents) {
    auto path = dir / name;
    // The patch is written under dir, outside both client directories, so it never shows up in
    // names_in.
    grf_patch_fixture::write_patch(path, contents);
    return value_or_throw(kolvex::ThorArchive::open(path));
  }
};

// Some 10 MiB in 400 files, so the new image spans many pieces of the pass. The first
// patch replaces, removes and adds files and leaves holes; the second fills some of
// them and grows the archive again.
TEST_F(EncipheredUpdate, WritesWhatDecipheringMergingAndEncipheringWould) {
  // A fixed seed gives the same files and patches on every run.
  std::mt19937_64 random(20261213);
  Contents files;
  Patch first;
  Patch second;
  for (int i = 0; i < 400; ++i) {
    auto name = "data\\" + std::to_string(i) + ".bin";
    // Every other file compresses, so the stored sizes vary as they do in clients.
    auto size = 1 + random() % (48 * 1024);
    // Odd i gets random bytes and even i one repeated letter, so half the entries compress well.
    files[name] = i % 2 ? random_text(random, size) : std::string(size, char('a' + i % 26));
    if (i % 7 == 0) first.files[name] = random_text(random, 1 + random() % (64 * 1024));
    if (i % 11 == 0) first.removals.push_back(name);
    if (i % 13 == 0) second.files[name] = random_text(random, 1 + random() % 4096);
  }
  for (int i = 0; i < 50; ++i) {
    first.files["data\\new\\" + std::to_string(i)] = random_text(random, random() % 8192);
    second.files["data\\later\\" + std::to_string(i)] = random_text(random, random() % 2048);
  }
  // Both patches are opened once and applied in turn, so the second works on what the first left.
  const kolvex::ThorArchive patches[] = {patch("first.thor", first), patch("second.thor", second)};

  for (bool in_place : {true, false}) {
    SCOPED_TRACE(in_place ? "in place" : "rebuild");
    auto plain = plain_client / "data.grf";
    grf_patch_fixture::write_grf(plain, files);
    // The enciphered archive starts as the xored form of the plain one, with permissions the
    // update must keep.
    write_file(archive, xored(read_file(plain)));
    fs::permissions(archive, fs::perms(0640));
    for (const auto& update : patches) {
      // The plain archive goes the way of any unenciphered one.
      ASSERT_TRUE(apply_patch_to_grf(in_place, false, plain, update));
      // Stale merge and new-image files, as a killed run would leave them, must be cleared by the
      // next update.
      write_file(client / "data.grf.merge", "left by a killed run");
      write_file(client / "data.grf.new", "left by a killed run");
      auto updated = apply_to_enciphered(in_place, archive, update);
      ASSERT_TRUE(updated) << updated.error().joined();
      // Whole images are compared, so any byte the enciphered path writes differently from the
      // plain path, with the keystream of the new size, fails.
      EXPECT_EQ(read_file(archive), xored(read_file(plain)));
      EXPECT_EQ(names_in(client), std::set<std::string>{"data.grf"});
      EXPECT_EQ(fs::status(archive).permissions(), fs::perms(0640));
    }
  }
}

TEST_F(EncipheredUpdate, FailureLeavesTheArchiveAsItWasAndNoWorkFiles) {
  auto update = patch("update.thor", {.files = {{"a.txt", "a"}}});
  auto plain = plain_client / "data.grf";
  grf_patch_fixture::write_grf(plain, {{"b.txt", "b"}});
  // The table block's sizes say more than the file holds: the table is cut short.
  std::string cut_table = read_file(plain);
  // Dropping the last 4 bytes leaves the table block declaring more bytes than the file holds.
  cut_table.resize(cut_table.size() - 4);
  // A header that counts one file of two: the update would drop the other.
  auto two = plain_client / "two.grf";
  grf_patch_fixture::write_grf(two, {{"b.txt", "b"}, {"c.txt", "c"}});
  std::string counts_fewer = read_file(two);
  // With two files the low byte goes from 2 to 1 without wrapping.
  counts_fewer[38] = static_cast<char>(counts_fewer[38] - 1);  // low byte of the raw count

  struct Case {
    const char* name;
    std::string plain_image;
    std::function<void()> prepare;
    std::string message;
  };
  const Case cases[] = {
      {"new image blocked", read_file(plain),
       [&] { write_file(client / "data.grf.new" / "in the way", ""); }, "Cannot create"},
      {"damaged table", cut_table, [] {}, "table"},
      {"table read in part", counts_fewer, [] {}, "its file table is not read in full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool in_place : {true, false}) {
      // The client is recreated for each mode, so whatever a case's prepare made does not carry
      // into the next run.
      fs::remove_all(client);
      fs::create_directories(client);
      const std::string before = xored(c.plain_image);
      write_file(archive, before);
      // Runs after the archive is written and just before the update.
      c.prepare();
      auto failed = apply_to_enciphered(in_place, archive, update);
      ASSERT_FALSE(failed);
      EXPECT_NE(failed.error().joined().find(c.message), std::string::npos)
          << failed.error().joined();
      EXPECT_EQ(read_file(archive), before);
      // Even a failed update must remove its merge work file.
      EXPECT_FALSE(fs::exists(client / "data.grf.merge"));
    }
  }
}

}  // namespace
}  // namespace ormlyn::patcher
