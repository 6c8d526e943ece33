/*
 * Checks the text forms of every error kind, namely display(), debug() and the optional cause().
 * It also checks the system code an io error keeps and the range checks of narrow. Messages are
 * compared exactly, so changing any of them fails these tests.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "kolvex/error.hpp"

namespace kolvex {
namespace {

struct DisplayCase {
  Error error;
  std::string display;
  std::string debug;
  // Empty when the kind reports no underlying cause; only the io, serializer and int-conversion
  // cases expect one.
  std::optional<std::string> cause;
};

TEST(Error, DisplayDebugAndCauseOfEveryKind) {
  auto enoent = std::error_code(ENOENT, std::system_category());
  // The io case builds its expected text from the platform's own message for ENOENT, because that
  // message differs between systems.
  const DisplayCase cases[] = {
      {Error::io(enoent), "io error: " + enoent.message(), "IoError(\"" + enoent.message() + "\")",
       enoent.message()},
      {Error::serializer("bad"), "header serializer error: bad", "SerializerError(\"bad\")", "bad"},
      {Error::try_from_int(),
       "int conversion error: out of range integral type conversion attempted",
       "TryFromIntError(\"out of range integral type conversion attempted\")",
       "out of range integral type conversion attempted"},
      {Error::parsing("Archive is malformed"), "failed to parse archive: Archive is malformed",
       "ParsingError(\"Archive is malformed\")", std::nullopt},
      {Error::entry_not_found(), "failed to find file entry", "EntryNotFound", std::nullopt},
      {Error::invalid_content("x"), "failed to read content: x", "InvalidContent(\"x\")",
       std::nullopt},
      {Error::serialization("Encoding failed"), "failed to serialize data: Encoding failed",
       "SerializationError(\"Encoding failed\")", std::nullopt},
      {Error::dyn_alloc(), "dyn_alloc error", "DynAllocError", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
    // Prints the display text on failure to show which case differs.
    EXPECT_EQ(c.error.cause(), c.cause) << c.display;
  }
}

TEST(Error, IoErrorKeepsTheSystemCode) {
  auto error = Error::io(std::error_code(EACCES, std::system_category()));
  EXPECT_EQ(error.kind(), ErrorKind::IoError);
  EXPECT_EQ(error.io_code().value(), EACCES);
}

TEST(Error, NarrowRefusesValuesThatDoNotFit) {
  // 0xFFFFFFFF is the largest uint32_t and converts. 2^32 is one past it and -1 is negative, so
  // both fail with TryFromIntError.
  EXPECT_EQ(narrow<std::uint32_t>(std::uint64_t{0xFFFFFFFF}).value(), 0xFFFFFFFFu);
  EXPECT_EQ(narrow<std::uint32_t>(std::uint64_t{1} << 32).error().kind(),
            ErrorKind::TryFromIntError);
  EXPECT_EQ(narrow<std::uint32_t>(-1).error().kind(), ErrorKind::TryFromIntError);
}

}  // namespace
}  // namespace kolvex
