#pragma once
// A fresh client directory made the working directory for one test, as the
// launcher's start-up does; the previous working directory comes back afterwards.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "test_support/temp_dir.hpp"

class ClientDir : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::current_path(dir_.path()); }
  void TearDown() override { std::filesystem::current_path(previous_); }

  void write(std::string_view name, std::string_view content) {
    test_support::write_file(dir_ / name, content);
  }
  std::string read(std::string_view name) const { return test_support::read_file(dir_ / name); }
  bool exists(std::string_view name) const { return std::filesystem::exists(dir_ / name); }
  const std::filesystem::path& path() const { return dir_.path(); }

  static constexpr std::string_view options_file = "savedata/OptionInfo.lua";
  static constexpr std::string_view hud_file = "kavrenor_guard.hud";

 private:
  std::filesystem::path previous_ = std::filesystem::current_path();
  test_support::TempDir dir_;
};
