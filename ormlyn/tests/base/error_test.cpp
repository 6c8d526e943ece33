/*
 * Pins the two renderings of an error chain, the one-line joined form and the multi-line report,
 * and the messages that archive-library errors become when they are turned into chains.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

namespace ormlyn {
namespace {

TEST(ErrorChain, JoinsAndReportsItsCauses) {
  Error single("Not an encrypted configuration file");
  EXPECT_EQ(single.joined(), "Not an encrypted configuration file");
  EXPECT_EQ(single.report(), "Not an encrypted configuration file");

  auto one = Error("inner").context("outer");
  EXPECT_EQ(one.joined(), "outer: inner");
  // With one cause the report lists it without a number; with two or more, the causes are numbered
  // from 0, outermost first.
  EXPECT_EQ(one.report(), "outer\n\nCaused by:\n    inner");

  auto two = Error("root").context("middle").context("top");
  EXPECT_EQ(two.joined(), "top: middle: root");
  EXPECT_EQ(two.report(), "top\n\nCaused by:\n    0: middle\n    1: root");
}

TEST(ErrorChain, ArchiveErrorsKeepTheirCause) {
  auto parsing = Error::from(kolvex::Error::parsing("Invalid THOR header mode"));
  EXPECT_EQ(parsing.joined(), "failed to parse archive: Invalid THOR header mode");
  auto io = Error::from(kolvex::Error::io("failed to fill whole buffer"));
  EXPECT_EQ(io.joined(), "io error: failed to fill whole buffer");
  // An io error built from a message has no cause of its own, so its whole text is its message.
  EXPECT_EQ(io.cause(), nullptr);
  auto missing = Error::from(kolvex::Error::io(std::make_error_code(std::errc::is_a_directory)));
  EXPECT_EQ(missing.joined(), "io error: Is a directory");
  EXPECT_EQ(Error::on_file("Cannot open", "/c/data.grf", missing.message()).joined(),
            "Cannot open /c/data.grf: io error: Is a directory");
}

}  // namespace
}  // namespace ormlyn
