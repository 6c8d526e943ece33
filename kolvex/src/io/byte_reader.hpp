#pragma once
// Bounds-checked little-endian reading over bytes already in memory. A read that
// would pass the end yields nothing, and so does every read after it: a field can
// never be taken from where an earlier, missing field should have been.

#include <cstdint>
#include <optional>
#include <span>

namespace kolvex {

class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t position() const noexcept { return pos_; }
  std::size_t remaining() const noexcept { return bytes_.size() - pos_; }
  std::span<const std::uint8_t> rest() const noexcept { return bytes_.subspan(pos_); }

  std::optional<std::span<const std::uint8_t>> bytes(std::size_t n) {
    if (failed_ || n > remaining()) {
      failed_ = true;
      return std::nullopt;
    }
    auto out = bytes_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  std::optional<std::uint8_t> u8() { return little_endian<std::uint8_t>(); }
  std::optional<std::uint16_t> u16() { return little_endian<std::uint16_t>(); }
  std::optional<std::uint32_t> u32() { return little_endian<std::uint32_t>(); }
  std::optional<std::int32_t> i32() {
    auto v = u32();
    if (!v) return std::nullopt;
    return static_cast<std::int32_t>(*v);
  }

 private:
  template <class T>
  std::optional<T> little_endian() {
    auto b = bytes(sizeof(T));
    if (!b) return std::nullopt;
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>((*b)[i]) << (8 * i);
    return value;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace kolvex
