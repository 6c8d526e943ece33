// Kills `ormlyn-tool apply` with SIGKILL at random moments of in-place and rebuild
// merges into a large archive, plain and enciphered, and checks after every kill that
// the archive opens and that each entry holds its old or its new stored bytes.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "install/enciphered_grf.hpp"
#include "kolvex/file.hpp"
#include "kolvex/thor/reader.hpp"
#include "support/grf_patch_fixture.hpp"
#include "test_support/run_program.hpp"
#include "test_support/temp_dir.hpp"

namespace ormlyn::patcher {
namespace {

namespace fs = std::filesystem;
using grf_patch_fixture::Contents;
using grf_patch_fixture::value_or_throw;
using grf_patch_fixture::xored;
using Stored = std::map<std::string, std::vector<std::uint8_t>, std::less<>>;
using Clock = std::chrono::steady_clock;

// Seeds the archive and patch contents and, offset per mode, the kill delays. It is printed so a
// failing run's data can be rebuilt.
constexpr std::uint32_t seed = 20261213;
// Each of the four tests kills this many runs.
constexpr int kills_per_mode = 40;

std::string random_bytes(std::mt19937_64& random, std::size_t size) {
  std::string bytes(size, '\0');
  // Eight bytes come from each 64-bit draw, lowest first, and the last draw is cut short: size 10
  // takes two draws and uses two bytes of the second.
  for (std::size_t i = 0; i < size; i += 8) {
    auto word = random();
    for (std::size_t j = 0; j < 8 && i + j < size; ++j) bytes[i + j] = char(word >> (8 * j));
  }
  return bytes;
}

pid_t start(const std::vector<std::string>& argv) {
  // Starts the tool without waiting for it; what it prints goes to /dev/null.
  return test_support::start_program(argv, "/dev/null", "/dev/null");
}

class CrashDuringMerge : public ::testing::Test {
 protected:
  // About 3000 files of 2 to 14 KiB (some 25 MiB, incompressible); the patch replaces
  // a third of them with contents of other sizes, removes a tenth, adds 300.
  static void SetUpTestSuite() {
    // The same seed gives the same contents and patch to every run and every test.
    std::mt19937_64 random(seed);
    Contents old_files;
    grf_patch_fixture::Patch patch;
    for (int i = 0; i < 3000; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "data\\texture\\%05d.bmp", i);
      old_files[name] = random_bytes(random, 2048 + random() % (12 * 1024));
      // One draw decides each file: 0 removes it, 1 to 3 replace it, and any other value keeps it.
      switch (random() % 10) {
        case 0: patch.removals.push_back(name); break;
        case 1:
        case 2:
        case 3: patch.files[name] = random_bytes(random, 1024 + random() % (16 * 1024)); break;
        default: break;
      }
    }
    for (int i = 0; i < 300; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "data\\added\\%03d.bmp", i);
      patch.files[name] = random_bytes(random, 1024 + random() % (16 * 1024));
    }
    // The pristine copies are written once for the suite, and restore() copies one back before
    // every run.
    grf_patch_fixture::write_grf(pristine(), old_files);
    test_support::write_file(pristine_enciphered(), xored(test_support::read_file(pristine())));
    grf_patch_fixture::write_patch(patch_path(), patch);

    // Stored bytes are recorded as the archives hold them, not unpacked content, so a check
    // compares exactly what a run wrote.
    auto archive = value_or_throw(kolvex::GrfArchive::open(pristine()));
    for (const auto& entry : archive.entries()) {
      old_stored()[std::string(entry.relative_path)] =
          value_or_throw(archive.read_stored_content(entry.relative_path));
    }
    auto thor = value_or_throw(kolvex::ThorArchive::open(patch_path()));
    for (const auto& [name, content] : patch.files) {
      new_stored()[name] = value_or_throw(thor.read_stored_content(name));
    }
    for (const auto& name : patch.removals) removed().push_back(name);
  }

  // These function-local statics are built on first use and shared by all four tests; the
  // directory lasts until the program ends.
  static test_support::TempDir& dir() {
    static test_support::TempDir d;
    return d;
  }
  static fs::path pristine() { return dir() / "pristine.grf"; }
  static fs::path pristine_enciphered() { return dir() / "pristine-enciphered.grf"; }
  static fs::path patch_path() { return dir() / "update.thor"; }
  static Stored& old_stored() {
    static Stored s;
    return s;
  }
  static Stored& new_stored() {
    static Stored s;
    return s;
  }
  static std::vector<std::string>& removed() {
    static std::vector<std::string> r;
    return r;
  }

  fs::path client = dir() / "client";
  fs::path archive = client / "data.grf";

  void SetUp() override {
    // Emptying the client also drops the lock file and any work files an earlier test's kills
    // left.
    fs::remove_all(client);
    fs::create_directories(client);
  }

  // Set by the enciphered tests before kill_at_random_moments. It chooses which pristine copy is
  // restored and how open_archive reads the archive.
  bool enciphered = false;

  void restore() {
    fs::copy_file(enciphered ? pristine_enciphered() : pristine(), archive,
                  fs::copy_options::overwrite_existing);
  }

  // The archive as the reader sees it: an enciphered one deciphered into a copy, a
  // chunk at a time (a whole image in memory after each kill made up most of the
  // test's time under the sanitizers).
  kolvex::Result<kolvex::GrfArchive> open_archive() {
    if (!enciphered) return kolvex::GrfArchive::open(archive);
    // The deciphered copy is overwritten at each call.
    auto plain = dir() / "deciphered.grf";
    auto source = value_or_throw(kolvex::File::open_read(archive));
    auto destination = value_or_throw(kolvex::File::create(plain));
    // A failed copy throws rather than returning an error, which ends the test.
    if (auto copied = copy_through_keystream(source, destination); !copied) {
      throw std::runtime_error(copied.error().joined());
    }
    return kolvex::GrfArchive::open(plain);
  }

  std::vector<std::string> command(bool in_place) {
    std::vector<std::string> argv{ORMLYN_TOOL_PATH, "apply"};
    // In place is the tool's default; --rebuild selects the other mode.
    if (!in_place) argv.push_back("--rebuild");
    argv.push_back(patch_path().string());
    argv.push_back(client.string());
    return argv;
  }

  // Whether every entry holds its old or new bytes, each kept file is there and, when
  // `complete`, exactly the new set is. Reports the first fault.
  ::testing::AssertionResult holds_old_or_new(bool complete) {
    auto opened = open_archive();
    if (!opened)
      return ::testing::AssertionFailure() << "does not open: " << opened.error().display();
    // Counts every entry this check can account for. A listed total that differs means entries
    // that neither the old archive nor the patch explains.
    std::size_t expected_count = 0;
    for (const auto& [name, bytes] : old_stored()) {
      bool replaced = new_stored().contains(name);
      bool gone = std::ranges::find(removed(), name) != removed().end();
      auto entry = opened->get_entry(name);
      // A kept or replaced file must be present at every moment; a removed one may still be there
      // after an interrupted run.
      if (!entry && !gone) return ::testing::AssertionFailure() << name << " is missing";
      if (!entry) continue;
      if (complete && gone) return ::testing::AssertionFailure() << name << " was not removed";
      auto stored = opened->read_stored_content(name);
      if (!stored) return ::testing::AssertionFailure() << name << ": " << stored.error().display();
      bool is_old = *stored == bytes;
      // A removed entry that is still present has replaced false, so it must hold its old bytes.
      bool is_new = replaced && *stored == new_stored().at(name);
      if (!is_old && !is_new) return ::testing::AssertionFailure() << name << " is damaged";
      if (complete && replaced && !is_new) {
        return ::testing::AssertionFailure() << name << " was not replaced";
      }
      ++expected_count;
    }
    // Added files may be absent after an interrupted run, but any that is present must hold
    // exactly its new bytes.
    for (const auto& [name, bytes] : new_stored()) {
      if (old_stored().contains(name)) continue;
      auto entry = opened->get_entry(name);
      if (!entry && complete) return ::testing::AssertionFailure() << name << " was not added";
      if (!entry) continue;
      auto stored = opened->read_stored_content(name);
      if (!stored || *stored != bytes)
        return ::testing::AssertionFailure() << name << " is damaged";
      ++expected_count;
    }
    if (opened->entries().size() != expected_count) {
      return ::testing::AssertionFailure() << "unexpected entries: " << opened->entries().size()
                                           << " listed, " << expected_count << " known";
    }
    return ::testing::AssertionSuccess();
  }

  void kill_at_random_moments(bool in_place) {
    std::printf("seed %u\n", seed);
    restore();
    // The first run is left to finish. It proves the update completes, and its measured time
    // bounds the random delays.
    auto began = Clock::now();
    ASSERT_EQ(test_support::wait_program(start(command(in_place))), 0);
    auto duration = Clock::now() - began;
    ASSERT_TRUE(holds_old_or_new(true));
    std::printf("an uninterrupted run takes %.3f s\n",
                std::chrono::duration<double>(duration).count());

    // The offsets 1 and 2 give each mode its own delay sequence.
    std::mt19937_64 random(seed + (in_place ? 1 : 2));
    std::uniform_int_distribution<std::int64_t> delay(
        0, std::chrono::duration_cast<std::chrono::microseconds>(duration).count());
    int interrupted = 0;
    for (int kill = 0; kill < kills_per_mode; ++kill) {
      // Every kill starts from the pristine archive, so each check sees what one interrupted run
      // left, not a pile of them.
      restore();
      // Delays are uniform from 0 to the measured duration in microseconds. A run that finishes
      // before the kill arrives is checked the same way.
      auto wait = std::chrono::microseconds(delay(random));
      pid_t child = start(command(in_place));
      std::this_thread::sleep_for(wait);
      ::kill(child, SIGKILL);
      // A status of -1 is counted as a run the kill cut short.
      if (test_support::wait_program(child) == -1) ++interrupted;
      ASSERT_TRUE(holds_old_or_new(false)) << "after a kill at " << wait.count() << " us";
    }
    std::printf("%d of %d runs killed before they ended\n", interrupted, kills_per_mode);

    // The next run over what the last kill left completes the update and tidies up.
    ASSERT_EQ(test_support::wait_program(start(command(in_place))), 0);
    EXPECT_TRUE(holds_old_or_new(true));
    // The archive and the update lock's file.
    EXPECT_EQ(std::distance(fs::directory_iterator(client), fs::directory_iterator()), 2);
  }
};

TEST_F(CrashDuringMerge, InPlace) {
  kill_at_random_moments(true);
}

TEST_F(CrashDuringMerge, Rebuild) {
  kill_at_random_moments(false);
}

TEST_F(CrashDuringMerge, EncipheredInPlace) {
  // Same kill schedule, but against the enciphered pristine copy, with each check deciphering
  // first.
  enciphered = true;
  kill_at_random_moments(true);
}

TEST_F(CrashDuringMerge, EncipheredRebuild) {
  enciphered = true;
  kill_at_random_moments(false);
}

}  // namespace
}  // namespace ormlyn::patcher
