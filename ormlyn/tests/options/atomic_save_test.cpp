// A save killed at any moment leaves each file either as it was or as the save
// meant it: the real tool runs the save on a large options file and is killed at
// random moments while it writes.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "test_support/run_program.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using test_support::read_file;
using test_support::write_file;

TEST(AtomicSave, AKilledSaveLeavesTheOldOrTheNewFile) {
  test_support::TempDir client;
  test_support::TempDir capture;
  const auto options = client / "savedata/OptionInfo.lua";
  const auto hud = client / "kavrenor_guard.hud";
  std::string old_options;
  for (int i = 0; i < 250'000; ++i) {
    old_options +=
        "OptionInfoList[\"Setting" + std::to_string(i) + "\"] = " + std::to_string(i) + "\r\n";
  }
  old_options += "OptionInfoList[\"WIDTH\"] = 800\r\n";
  const std::string old_hud = "hud=on\r\nhud_x=-40\r\n";
  const std::vector<std::string> save{ORMLYN_TOOL_PATH, "options", "set", client.path().string(),
                                      R"({"width":1920,"hud_alpha":50})"};
  auto start_save = [&] {
    return test_support::start_program(save, (capture / "out").string(),
                                       (capture / "err").string());
  };

  // One whole save gives the new texts and how long a save takes.
  write_file(options, old_options);
  write_file(hud, old_hud);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(test_support::wait_program(start_save()), 0) << read_file(capture / "err");
  const auto duration = std::chrono::steady_clock::now() - started;
  const auto new_options = read_file(options);
  const auto new_hud = read_file(hud);
  ASSERT_NE(new_options, old_options);
  ASSERT_NE(new_hud, old_hud);

  const auto seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::int64_t> moment(
      0, std::chrono::duration_cast<std::chrono::microseconds>(duration).count());
  int saw_old = 0, saw_new = 0;
  for (int round = 0; round < 25; ++round) {
    write_file(options, old_options);
    write_file(hud, old_hud);
    const auto pid = start_save();
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    ::kill(pid, SIGKILL);
    test_support::wait_program(pid);
    const auto options_after = read_file(options);
    const auto hud_after = read_file(hud);
    ASSERT_TRUE(options_after == old_options || options_after == new_options)
        << "seed " << seed << ", round " << round << ": options file of " << options_after.size()
        << " bytes is neither";
    ASSERT_TRUE(hud_after == old_hud || hud_after == new_hud)
        << "seed " << seed << ", round " << round << ": HUD file is neither: " << hud_after;
    // The HUD file is written first, so new options never come with the old HUD.
    ASSERT_FALSE(options_after == new_options && hud_after == old_hud) << "seed " << seed;
    (options_after == old_options ? saw_old : saw_new) += 1;
  }
  std::cout << "seed " << seed << ": " << saw_old << " old, " << saw_new << " new\n";
}

}  // namespace
