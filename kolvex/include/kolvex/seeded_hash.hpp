#pragma once
// Hashing of names read from archives and patch lists. The names come from files a
// hostile server or a damaged disk can shape, and an unkeyed hash lets such a file
// choose names that all land in one place of a hash index, which makes building the
// index quadratic: an archive of a few hundred thousand such names would take hours to
// open. SipHash under a key drawn once per process at random leaves nothing to aim at;
// the index uses SipHash-1-3, which keeps that property at half the rounds (as Rust's
// standard hash maps do), since hashing is much of the cost of opening an archive.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kolvex {

using SipHashKey = std::array<std::uint8_t, 16>;

// SipHash-2-4 and SipHash-1-3 of `bytes` under `key`.
std::uint64_t siphash24(std::string_view bytes, const SipHashKey& key) noexcept;
std::uint64_t siphash13(std::string_view bytes, const SipHashKey& key) noexcept;

// SipHash-1-3 under the process's key.
std::uint64_t seeded_hash(std::string_view bytes) noexcept;

struct SeededNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const noexcept { return seeded_hash(name); }
};

// A map from names read from outside input, looked up by std::string_view as well.
template <class T>
using NameMap = std::unordered_map<std::string, T, SeededNameHash, std::equal_to<>>;

}  // namespace kolvex
