/*
 * Converts between UTF-8 and Windows-1252. Decoding maps each byte to one code point, looking up
 * only 0x80 to 0x9F in the table, and writes it as UTF-8. Encoding reads UTF-8 code points and
 * refuses any that has no single-byte form. Input that is all ASCII is copied unchanged.
 */
#include "kolvex/win1252.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "kolvex/utf8.hpp"
#include "little_endian.hpp"

namespace kolvex {
namespace {

// Code points of bytes 0x80 to 0x9F (index-windows-1252 of the Encoding Standard);
// every other byte stands for the code point of the same value.
constexpr std::array<char32_t, 32> high_table = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Writes one to three bytes. Callers here pass only values from a byte or from the table, all
// below 0x10000, so no four-byte form is needed.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::optional<std::uint8_t> encode_code_point(char32_t cp) {
  // Bytes 0x00 to 0x7F and 0xA0 to 0xFF stand for themselves. Any other code point is searched in
  // the table, and its position gives the byte: position 0 becomes 0x80.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<std::uint8_t>(cp);
  auto it = std::find(high_table.begin(), high_table.end(), cp);
  if (it == high_table.end()) return std::nullopt;
  return static_cast<std::uint8_t>(0x80 + (it - high_table.begin()));
}

}  // namespace

// Eight bytes at a time: every name of a table goes through here.
bool is_ascii(std::string_view s) noexcept {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  // Every byte is ORed into one accumulator. The top bit of each byte lane is tested once at the
  // end, and the tail bytes land in the low lane, which the mask also covers.
  std::uint64_t high_bits = 0;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) high_bits |= load_u64le(bytes + i);
  for (; i < s.size(); ++i) high_bits |= bytes[i];
  return (high_bits & 0x8080808080808080) == 0;
}

Result<std::string> string_from_win_1252(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_from_win_1252(out, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  return out;
}

void append_from_win_1252(std::string& out, std::string_view bytes) {
  for (char c : bytes) {
    auto b = static_cast<std::uint8_t>(c);
    // Every byte has a code point, so decoding never fails.
    append_utf8(out, (b >= 0x80 && b < 0xA0) ? high_table[b - 0x80] : b);
  }
}

Result<std::string> string_from_win_1252(std::string_view bytes) {
  return string_from_win_1252(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::string> string_to_win_1252(std::string_view utf8) {
  std::string out;
  if (auto encoded = append_to_win_1252(out, utf8); !encoded) return fail(encoded.error());
  return out;
}

Result<void> append_to_win_1252(std::string& out, std::string_view utf8) {
  if (is_ascii(utf8)) {
    out += utf8;  // the same bytes in both encodings
    return {};
  }
  out.reserve(out.size() + utf8.size());
  // next_code_point advances pos itself. A malformed sequence or an unmappable code point ends the
  // loop with an error, leaving the bytes already appended in out.
  for (std::size_t pos = 0; pos < utf8.size();) {
    auto cp = next_code_point(utf8, pos);
    auto b = cp ? encode_code_point(*cp) : std::nullopt;
    if (!b) return fail(Error::serialization("Encoding failed"));
    out.push_back(static_cast<char>(*b));
  }
  return {};
}

}  // namespace kolvex
