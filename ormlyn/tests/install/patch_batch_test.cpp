#include "install/patch_batch.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "install/grf_archive.hpp"
#include "support/grf_patch_fixture.hpp"
#include "test_support/temp_dir.hpp"

namespace ormlyn::patcher {
namespace {

namespace fs = std::filesystem;
using grf_patch_fixture::Contents;
using grf_patch_fixture::Patch;
using grf_patch_fixture::value_or_throw;
using grf_patch_fixture::xored;
using test_support::read_file;
using test_support::write_file;

std::string mixed_text(std::mt19937_64& random, std::size_t size) {
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>('a' + random() % 4);  // compresses somewhat
  return out;
}

// A sequence of patches over a small pool of names, so that later patches replace,
// remove and add again what earlier ones wrote.
std::vector<Patch> random_patches(std::mt19937_64& random, int count) {
  std::vector<Patch> patches(count);
  for (auto& patch : patches) {
    for (int changes = 1 + random() % 6; changes > 0; --changes) {
      auto name = "data\\" + std::to_string(random() % 40) + ".txt";
      if (patch.files.contains(name)) continue;
      if (random() % 4 == 0) {
        if (std::ranges::find(patch.removals, name) == patch.removals.end()) {
          patch.removals.push_back(name);
        }
      } else if (std::ranges::find(patch.removals, name) == patch.removals.end()) {
        patch.files[name] = mixed_text(random, random() % 3000);
      }
    }
  }
  return patches;
}

class PatchBatchTest : public ::testing::Test {
 protected:
  test_support::TempDir dir;

  // The archive's files, deciphered first when `enciphered`.
  Contents contents(const fs::path& archive, bool enciphered) {
    if (!enciphered) return grf_patch_fixture::grf_contents(archive);
    auto plain = dir / "deciphered.grf";
    write_file(plain, xored(read_file(archive)));
    return grf_patch_fixture::grf_contents(plain);
  }
};

// Random sequences, each merged into a copy of one archive once patch by patch and once
// as one batch, in every way an archive is updated. A rebuild gives the same file byte
// for byte; an update in place places entries its own way but lists the same files.
// The first sequence is longer than the batch keeps open, so its later patches are
// opened again when installed.
TEST_F(PatchBatchTest, ABatchGivesWhatInstallingItsPatchesOneByOneGives) {
  std::mt19937_64 random(20261214);
  for (int sequence = 0; sequence < 8; ++sequence) {
    SCOPED_TRACE("sequence " + std::to_string(sequence));
    Contents files;
    for (int i = 0; i < 30; ++i) {
      files["data\\" + std::to_string(random() % 40) + ".txt"] = mixed_text(random, 2000);
    }
    auto patches = random_patches(random, sequence == 0 ? 70 : 2 + random() % 8);
    std::vector<fs::path> paths;
    for (std::size_t i = 0; i < patches.size(); ++i) {
      paths.push_back(dir / ("p" + std::to_string(i) + ".thor"));
      grf_patch_fixture::write_patch(paths.back(), patches[i]);
    }
    auto pristine = dir / "pristine.grf";
    grf_patch_fixture::write_grf(pristine, files);

    // The long sequence is about opening patches again, the same in every mode.
    for (bool enciphered : {false, true}) {
      if (enciphered && sequence == 0) continue;
      for (bool in_place : {true, false}) {
        SCOPED_TRACE(std::string(enciphered ? "enciphered, " : "") +
                     (in_place ? "in place" : "rebuild"));
        auto one_by_one = dir / "one-by-one.grf";
        auto batched = dir / "batched.grf";
        auto original = enciphered ? xored(read_file(pristine)) : read_file(pristine);
        write_file(one_by_one, original);
        write_file(batched, original);
        PatchBatch batch;
        for (const auto& path : paths) {
          auto patch = value_or_throw(kolvex::ThorArchive::open(path));
          auto applied = apply_patch_to_grf(in_place, false, one_by_one, patch);
          ASSERT_TRUE(applied) << applied.error().joined();
          ASSERT_TRUE(batch.add(path, std::move(patch)));
        }
        auto applied = apply_batch_to_grf(in_place, false, batched, batch);
        ASSERT_TRUE(applied) << applied.error().joined();
        EXPECT_EQ(contents(batched, enciphered), contents(one_by_one, enciphered));
        if (!in_place) EXPECT_TRUE(read_file(batched) == read_file(one_by_one));
      }
    }
  }
}

// A damaged patch is refused when it is added, naming its entry, and the batch goes on
// without it.
TEST_F(PatchBatchTest, ADamagedPatchIsRefusedWhenAdded) {
  grf_patch_fixture::write_patch(dir / "good.thor", {.files = {{"a.txt", "new"}}});
  write_file(dir / "damaged.thor", grf_patch_fixture::raw_patch(
                                       true, {{.name = "b.txt", .stored = "not zlib", .size = 3}}));
  PatchBatch batch;
  ASSERT_TRUE(
      batch.add(dir / "good.thor", value_or_throw(kolvex::ThorArchive::open(dir / "good.thor"))));
  auto refused = batch.add(dir / "damaged.thor",
                           value_or_throw(kolvex::ThorArchive::open(dir / "damaged.thor")));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("Patch entry 'b.txt' is damaged"))
      << refused.error().joined();
  EXPECT_EQ(batch.size(), 1u);
  EXPECT_FALSE(batch.names("b.txt"));

  auto archive = dir / "data.grf";
  grf_patch_fixture::write_grf(archive, {{"a.txt", "old"}, {"c.txt", "kept"}});
  ASSERT_TRUE(apply_batch_to_grf(true, false, archive, batch));
  EXPECT_EQ(grf_patch_fixture::grf_contents(archive),
            (Contents{{"a.txt", "new"}, {"c.txt", "kept"}}));
}

}  // namespace
}  // namespace ormlyn::patcher
