/*
 * Checks how the launcher derives its name from the executable's path: the file name minus its
 * last extension, with trailing slashes and a final "." skipped. It also checks how that name
 * becomes the names of the launcher's side files.
 */
#include <gtest/gtest.h>

#include "config/patcher_name.hpp"

namespace ormlyn {
namespace {

TEST(PatcherName, IsTheStemOfTheExecutable) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"/opt/kavrenor/kavrenor", "kavrenor"},
      {"/opt/kavrenor/kavrenor.exe", "kavrenor"},
      {"/opt/kavrenor/kavrenor.beta.exe", "kavrenor.beta"},
      {"/opt/kavrenor/.kavrenor", ".kavrenor"},
      {"/opt/kavrenor/kavrenor/", "kavrenor"},
      {"/opt/kavrenor/kavrenor/.", "kavrenor"},
      {"kavrenor", "kavrenor"},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(patcher_name_from_path(test.path), test.name) << test.path;
  }
}

// Paths whose last part is empty, "." or ".." name no file, and each one is refused with the same
// message.
TEST(PatcherName, APathWithoutFileNameIsInvalid) {
  for (const char* path : {"", "/", ".", "/opt/kavrenor/..", "/opt/..//"}) {
    auto name = patcher_name_from_path(path);
    ASSERT_FALSE(name) << path;
    EXPECT_EQ(name.error().joined(), "Current executable path is invalid");
  }
}

TEST(PatcherName, NamesTheFilesBesideTheClient) {
  EXPECT_EQ(patcher_file_name("kavrenor", "cfg"), "kavrenor.cfg");
  EXPECT_EQ(patcher_file_name("kavrenor", "dat"), "kavrenor.dat");
  EXPECT_EQ(patcher_file_name("kavrenor", "lock"), "kavrenor.lock");
  // A stem that still holds a dot loses its last part as well.
  EXPECT_EQ(patcher_file_name("kavrenor.beta", "cfg"), "kavrenor.cfg");
  // A leading dot stays part of the name and is not taken as an extension.
  EXPECT_EQ(patcher_file_name(".kavrenor", "cfg"), ".kavrenor.cfg");
}

TEST(PatcherName, OfThisProcess) {
  EXPECT_EQ(get_patcher_name(), "ormlyn_tests");
}

}  // namespace
}  // namespace ormlyn
