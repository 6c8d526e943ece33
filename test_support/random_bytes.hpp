#pragma once
// Bytes that neither compress nor repeat, the same for the same seed.

#include <cstddef>
#include <random>
#include <string>

namespace test_support {

inline std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

}  // namespace test_support
