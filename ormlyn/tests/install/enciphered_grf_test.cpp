/*
 * Checks the keystream cipher for enciphered GRF images against the block function itself.
 * `chacha_block` is pinned to a known test vector, and `reference_block` rebuilds keystream from
 * it, so that `xor_whole_file`, `xor_image_range`, `copy_through_keystream` and `is_encrypted_grf`
 * can each be compared with it or with one another. The last two nonce words carry the image
 * length, so the same bytes encipher differently at another size, and several cases below rely on
 * that.
 */
#include "install/enciphered_grf.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_keys.hpp"
#include "test_support/random_bytes.hpp"
#include "test_support/temp_dir.hpp"

namespace ormlyn::patcher {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// The seed is fixed at 7, so every call of a given size returns the same bytes.
Bytes random_image(std::size_t size) {
  const auto bytes = test_support::random_bytes(size, 7);
  return {bytes.begin(), bytes.end()};
}

// Serialises the 16 words little-endian, lowest byte first: 0x04030201 becomes 01 02 03 04.
Bytes block_bytes(const std::array<std::uint32_t, 16>& words) {
  Bytes out;
  for (auto w : words) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  return out;
}

std::uint32_t le32(const std::uint8_t* b) {
  // The top byte is widened to uint32 before its shift into bit 24, so a byte of 0x80 or more does
  // not shift into an int's sign bit.
  return b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t{b[3]} << 24;
}

// The keystream block `counter` of an image of `size` bytes, from the block function alone.
Bytes reference_block(std::uint64_t size, std::uint32_t counter) {
  // The key is read four bytes at a time from build_keys::grf_key.
  std::array<std::uint32_t, 8> key{};
  for (int i = 0; i < 8; ++i) key[i] = le32(build_keys::grf_key.data() + 4 * i);
  // The nonce is the prefix's first word, then the low and high halves of the 64-bit size: for
  // size 100 it is {prefix, 100, 0}.
  std::array<std::uint32_t, 3> nonce{le32(build_keys::grf_nonce_prefix.data()),
                                     static_cast<std::uint32_t>(size),
                                     static_cast<std::uint32_t>(size >> 32)};
  return block_bytes(chacha_block(key, nonce, counter));
}

std::string as_text(const Bytes& bytes) {
  return {bytes.begin(), bytes.end()};
}
Bytes as_bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// A stand-in GRF image: the magic the detection looks for, then some content.
Bytes grf_image(std::size_t size) {
  auto image = random_image(size);
  std::string_view magic = "Master of Magic";
  // The magic is written over the first 15 bytes, so a correct decipher at the right size shows it
  // again.
  std::copy(magic.begin(), magic.end(), image.begin());
  return image;
}

Bytes enciphered(Bytes image) {
  // Enciphers with the image's own length, the way an archive on disk is.
  xor_whole_file(image);
  return image;
}

TEST(ChachaBlock, MatchesTheRfc8439Vector) {
  // RFC 8439 section 2.3.2.
  std::array<std::uint32_t, 8> key{0x03020100, 0x07060504, 0x0b0a0908, 0x0f0e0d0c,
                                   0x13121110, 0x17161514, 0x1b1a1918, 0x1f1e1d1c};
  std::array<std::uint32_t, 3> nonce{0x09000000, 0x4a000000, 0x00000000};
  std::array<std::uint32_t, 16> expected{0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3,
                                         0xc7f4d1c7, 0x0368c033, 0x9aaa2204, 0x4e6cd4c3,
                                         0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
                                         0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
  // Counter 1, as the vector uses.
  EXPECT_EQ(chacha_block(key, nonce, 1), expected);
}

TEST(XorWholeFile, UsesOneBlockPer64BytesWithTheImageLengthInTheNonce) {
  // A zero image turns into the keystream itself.
  Bytes image(100, 0);
  xor_whole_file(image);
  // 100 bytes are one whole 64-byte block at counter 0 and the first 36 bytes of block 1, which
  // shows the counter starts at 0.
  auto expected = reference_block(100, 0);
  auto second = reference_block(100, 1);
  expected.insert(expected.end(), second.begin(), second.begin() + 36);
  EXPECT_EQ(image, expected);
}

TEST(XorWholeFile, RoundTripsOnlyWithTheSameLength) {
  auto original = random_image(1000);
  auto image = enciphered(original);
  EXPECT_NE(image, original);

  // The keystream of a 1001-byte image does not undo that of a 1000-byte one, because the length
  // is part of the nonce.
  auto wrong_length = image;
  xor_image_range(wrong_length, 1001, 0);
  EXPECT_NE(wrong_length, original);

  // The same length gives the same keystream, so a second XOR restores the bytes.
  xor_whole_file(image);
  EXPECT_EQ(image, original);
}

TEST(XorImageRange, PiecesAtAnyPositionMatchTheWholeImage) {
  auto original = random_image(5000);
  auto whole = enciphered(original);
  // The cuts sit around the 64-byte block edges: at 65 the second piece begins one byte into block
  // 1. Each piece must use the whole image's size for the nonce and start in the keystream at the
  // offset it is given.
  for (std::size_t cut : {1, 63, 64, 65, 127, 1000, 4999}) {
    auto pieces = original;
    std::span all(pieces);
    xor_image_range(all.first(cut), all.size(), 0);
    xor_image_range(all.subspan(cut), all.size(), cut);
    EXPECT_EQ(pieces, whole) << "cut at " << cut;
  }
}

TEST(CopyThroughKeystream, StreamsFilesLargerThanOneChunk) {
  TempDir dir;
  // (5 << 19) + 7 is 2,621,447 bytes; the extra 7 leave the last 64-byte block only partly filled.
  auto original = random_image((std::size_t{5} << 19) + 7);  // 2.5 MiB and a partial block
  write_file(dir / "plain", as_text(original));
  // The second pass runs the ciphered file through again. Its size is the same, so it gets the
  // same keystream and deciphers.
  for (auto [from, to] : {std::pair{"plain", "ciphered"}, std::pair{"ciphered", "back"}}) {
    auto source = kolvex::File::open_read(dir / from);
    auto destination = kolvex::File::create(dir / to);
    ASSERT_TRUE(source && destination);
    ASSERT_TRUE(copy_through_keystream(*source, *destination));
  }
  EXPECT_EQ(as_bytes(read_file(dir / "ciphered")), enciphered(original));
  EXPECT_EQ(as_bytes(read_file(dir / "back")), original);
}

TEST(IsEncryptedGrf, RecognisesOnlyTheServiceCipherAtTheSizeOnDisk) {
  TempDir dir;
  auto image = grf_image(300);
  auto ciphered = enciphered(image);
  // Built from the enciphered bytes.
  auto moved_size = ciphered;
  moved_size.push_back(0);  // same bytes, but the size on disk no longer gives their nonce
  auto other_key = image;
  xor_image_range(other_key, 301, 0);  // a keystream other than this image's

  struct Case {
    const char* name;
    Bytes content;
    bool encrypted;
  } cases[] = {
      {"plain", image, false},
      {"enciphered", ciphered, true},
      {"resized", moved_size, false},
      {"other keystream", other_key, false},
      {"short", Bytes(ciphered.begin(), ciphered.begin() + 14), false},
      {"empty", {}, false},
  };
  // Each case is checked at its own content's size, so "resized" is deciphered with the nonce for
  // 301 bytes and shows no magic.
  for (const auto& c : cases) {
    write_file(dir / "data.grf", as_text(c.content));
    // The 14-byte case, one byte shorter than the magic, and the empty case are answered false
    // rather than as errors.
    auto result = is_encrypted_grf(dir / "data.grf", c.content.size());
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(*result, c.encrypted) << c.name;
  }
  // A file that cannot be read is an error, not a false answer.
  EXPECT_FALSE(is_encrypted_grf(dir / "missing.grf", 300));
}

}  // namespace
}  // namespace ormlyn::patcher
