/*
 * Tests the zlib helpers: deflate_stream and inflate_stream round trips, the output limit, the
 * expected size treated as a hint only, failures on truncated or corrupt input, inflate_sized
 * telling a size mismatch from corruption, and crc32 against a reference value.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "kolvex/zlib.hpp"

namespace kolvex {
namespace {

// Copies the characters into bytes that the codec functions take.
std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

TEST(Zlib, StreamRoundTripIgnoresTrailingBytes) {
  auto content = bytes(std::string(100000, 'x') + "tail");
  auto stream = deflate_stream(content);
  // Both inflate_stream and inflate_sized must stop at the stream's end and ignore this byte.
  stream.push_back(0xAB);  // after the end of the stream
  auto inflated = inflate_stream(stream);
  ASSERT_TRUE(inflated);
  EXPECT_EQ(inflated->data, content);
  EXPECT_FALSE(inflated->exceeded_limit);
  EXPECT_EQ(inflate_sized(stream, content.size()).value(), content);
}

TEST(Zlib, StreamStopsAtTheLimit) {
  auto stream = deflate_stream(bytes(std::string(70000, 'y')));
  // Reaching the limit is still a success: the data holds exactly 100 bytes and exceeded_limit is
  // set.
  auto inflated = inflate_stream(stream, 100);
  ASSERT_TRUE(inflated);
  EXPECT_TRUE(inflated->exceeded_limit);
  EXPECT_EQ(inflated->data.size(), 100u);
}

TEST(Zlib, ExpectedSizeIsOnlyAHint) {
  auto content = bytes(std::string(70000, 'h'));
  auto stream = deflate_stream(content);
  // Hints of zero, too small, exact and 2^40 must all give the same content.
  for (std::size_t hint : {std::size_t{0}, std::size_t{10}, content.size(), std::size_t{1} << 40}) {
    auto inflated = inflate_stream(stream, SIZE_MAX, hint);
    ASSERT_TRUE(inflated) << hint;
    EXPECT_EQ(inflated->data, content) << hint;
    // A claim far beyond what the input can hold sets nothing aside for it.
    EXPECT_LT(inflated->data.capacity(), std::size_t{1} << 30) << hint;
  }
  // An exact hint does not raise the limit of 100.
  auto limited = inflate_stream(stream, 100, content.size());
  ASSERT_TRUE(limited);
  EXPECT_TRUE(limited->exceeded_limit);
  EXPECT_EQ(limited->data.size(), 100u);
}

TEST(Zlib, TruncatedAndCorruptStreamsFail) {
  auto stream = deflate_stream(bytes(std::string(5000, 'z') + "abcdefgh"));
  // Cutting 6 bytes removes the 4-byte Adler-32 trailer and part of the deflate data.
  auto truncated = std::vector(stream.begin(), stream.end() - 6);
  EXPECT_FALSE(inflate_stream(truncated));
  EXPECT_FALSE(inflate_stream(bytes("not zlib at all")));
  // 5008 is the true size (5000 'z' plus 8 letters), so this failure is corruption, not a
  // mismatch.
  auto sized = inflate_sized(truncated, 5008);
  ASSERT_FALSE(sized);
  EXPECT_FALSE(sized.error().size_mismatch);
  EXPECT_FALSE(sized.error().message.empty());
}

TEST(Zlib, SizedInflateTellsAMismatchFromCorruption) {
  auto content = bytes("0123456789");
  auto stream = deflate_stream(content);
  // The content is 10 bytes: one too few, one too many, zero and 2^40 must all be reported as size
  // mismatches.
  for (std::uint64_t size : {9ull, 11ull, 0ull, 1ull << 40}) {
    auto result = inflate_sized(stream, size);
    ASSERT_FALSE(result) << size;
    EXPECT_TRUE(result.error().size_mismatch) << size;
  }
}

TEST(Zlib, Crc32MatchesTheReferenceValue) {
  // The standard CRC-32 check value for "123456789"; the empty input gives 0.
  EXPECT_EQ(crc32(bytes("123456789")), 0xCBF43926u);
  EXPECT_EQ(crc32({}), 0u);
}

}  // namespace
}  // namespace kolvex
