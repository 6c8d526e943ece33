#include "kolvex/seeded_hash.hpp"

#include <bit>
#include <chrono>
#include <cstring>
#include <random>

#include "little_endian.hpp"

namespace kolvex {
namespace {

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() noexcept {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
};

SipHashKey random_key() noexcept {
  SipHashKey key{};
  try {
    std::random_device device;
    for (std::size_t i = 0; i < key.size(); i += 4) {
      std::uint32_t word = device();
      std::memcpy(&key[i], &word, 4);
    }
  } catch (...) {
    // Without a source of randomness the clock still keeps the key unknown in advance.
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    auto here = reinterpret_cast<std::uintptr_t>(&key);
    std::memcpy(&key[0], &now, sizeof now);
    std::memcpy(&key[8], &here, sizeof here);
  }
  return key;
}

// SipHash with `c` rounds per message block and `d` at the end.
template <int c, int d>
std::uint64_t siphash(std::string_view bytes, const SipHashKey& key) noexcept {
  const std::uint64_t k0 = load_u64le(key.data());
  const std::uint64_t k1 = load_u64le(key.data() + 8);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  auto absorb = [&s](std::uint64_t m) {
    s.v3 ^= m;
    for (int i = 0; i < c; ++i) s.round();
    s.v0 ^= m;
  };
  const std::size_t whole = bytes.size() & ~std::size_t{7};
  for (std::size_t i = 0; i < whole; i += 8) absorb(load_u64le(data + i));
  // The last block: the remaining bytes, with the length's low byte on top.
  std::uint64_t last = static_cast<std::uint64_t>(bytes.size()) << 56;
  for (std::size_t i = whole; i < bytes.size(); ++i) {
    last |= std::uint64_t{data[i]} << (8 * (i - whole));
  }
  absorb(last);
  s.v2 ^= 0xff;
  for (int i = 0; i < d; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace

std::uint64_t siphash24(std::string_view bytes, const SipHashKey& key) noexcept {
  return siphash<2, 4>(bytes, key);
}

std::uint64_t siphash13(std::string_view bytes, const SipHashKey& key) noexcept {
  return siphash<1, 3>(bytes, key);
}

std::uint64_t seeded_hash(std::string_view bytes) noexcept {
  // Drawn on first use; a function-local static is initialised once across threads.
  static const SipHashKey key = random_key();
  return siphash13(bytes, key);
}

}  // namespace kolvex
