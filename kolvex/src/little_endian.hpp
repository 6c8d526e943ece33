#pragma once
// Fixed-width little-endian integers, as the archive formats store them.

#include <cstdint>
#include <span>
#include <string>

namespace kolvex {

inline std::uint32_t load_u32le(const std::uint8_t* p) noexcept {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

inline std::uint64_t load_u64le(const std::uint8_t* p) noexcept {
  return std::uint64_t{load_u32le(p)} | std::uint64_t{load_u32le(p + 4)} << 32;
}

inline void append_u32le(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

}  // namespace kolvex
