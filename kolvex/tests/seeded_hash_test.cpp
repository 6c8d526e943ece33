/*
 * Tests the keyed string hashes. siphash24 must reproduce fixed expected values for messages of
 * counting bytes under a counting key. siphash13 must give the same value on repeat calls, yet
 * differ from siphash24 and from itself under another key. A NameMap built from strings must be
 * searchable with a string_view, and seeded_hash must give one value for a literal and for a
 * std::string of the same text.
 */
#include "kolvex/seeded_hash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kolvex {
namespace {

// The reference vectors of SipHash-2-4: key 00 01 .. 0f, message 00 01 .. (n - 1).
TEST(SeededHash, SipHashReferenceVectors) {
  SipHashKey key;
  for (std::uint8_t i = 0; i < key.size(); ++i) key[i] = i;
  auto message = [](std::size_t length) {
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) bytes.push_back(static_cast<char>(i));
    return bytes;
  };
  struct Case {
    std::size_t length;
    std::uint64_t hash;
  };
  for (auto c :
       {Case{0, 0x726fdb47dd0e0e31}, Case{8, 0x93f5f5799a932462}, Case{15, 0xa129ca6149be45e5}}) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(siphash24(message(c.length), key), c.hash);
  }
  // SipHash-1-3 is the same function with fewer rounds: another value, and keyed.
  auto other_key = key;
  other_key[0] ^= 1;
  EXPECT_NE(siphash13(message(15), key), siphash24(message(15), key));
  // Flipping one bit of one key byte must be enough to change the result.
  EXPECT_NE(siphash13(message(15), key), siphash13(message(15), other_key));
  EXPECT_EQ(siphash13(message(15), key), siphash13(message(15), key));
}

TEST(SeededHash, MapsLookUpByView) {
  NameMap<int> names{{"data\\a.txt", 1}, {"data\\b.txt", 2}};
  EXPECT_EQ(names.find(std::string_view("data\\b.txt"))->second, 2);
  EXPECT_EQ(names.find(std::string_view("data\\c.txt")), names.end());
  EXPECT_EQ(seeded_hash("data\\a.txt"), seeded_hash(std::string("data\\a.txt")));
}

}  // namespace
}  // namespace kolvex
