#pragma once
// GRF archives built byte by byte from the format's fields (see kolvex/grf/reader.hpp),
// so that tests can state exactly what a file holds, malformed files included.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kolvex/zlib.hpp"
#include "little_endian.hpp"

namespace grf_fixture {

inline std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline std::string u32le(std::uint32_t v) {
  std::string out;
  kolvex::append_u32le(out, v);
  return out;
}

inline std::uint32_t load_u32le(std::string_view bytes, std::size_t at) {
  return kolvex::load_u32le(reinterpret_cast<const std::uint8_t*>(bytes.data() + at));
}

struct Header {
  std::uint32_t table_offset = 0;  // from the end of the header
  std::uint32_t seed = 0;
  std::uint32_t raw_file_count = 7;
  std::uint8_t version_minor = 0;
  std::uint8_t version_major = 2;
  std::string_view magic = std::string_view("Master of Magic\0", 16);
};

inline std::string header(const Header& h) {
  std::string out(h.magic);
  out += std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e", 14);
  out += u32le(h.table_offset) + u32le(h.seed) + u32le(h.raw_file_count);
  out += {static_cast<char>(h.version_minor), static_cast<char>(h.version_major), 0, 0};
  return out;
}

// One entry of a decompressed 0x200 table; `name` is raw Windows-1252 bytes.
struct Entry {
  std::string name;
  std::uint32_t size_compressed = 0;
  std::uint32_t size_compressed_aligned = 0;
  std::uint32_t size = 0;
  std::uint8_t flags = 1;
  std::uint32_t stored_offset = 0;  // from the end of the header
};

inline std::string entry(const Entry& e) {
  return e.name + '\0' + u32le(e.size_compressed) + u32le(e.size_compressed_aligned) +
         u32le(e.size) + static_cast<char>(e.flags) + u32le(e.stored_offset);
}

inline std::string table(const std::vector<Entry>& entries) {
  std::string out;
  for (const auto& e : entries) out += entry(e);
  return out;
}

inline std::string zlib(std::string_view data) {
  auto compressed = kolvex::deflate_stream(
      std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
  return {compressed.begin(), compressed.end()};
}

// The table block: u32 stored size, u32 declared size, the zlib stream.
inline std::string table_block(std::string_view table) {
  std::string stream = zlib(table);
  return u32le(static_cast<std::uint32_t>(stream.size())) +
         u32le(static_cast<std::uint32_t>(table.size())) + stream;
}

// A version 2.0 archive: header, `data` from offset 46, then the table block of `table`.
inline std::string archive(std::string_view data, std::string_view table, std::int32_t file_count,
                           std::uint32_t seed = 0) {
  Header h{.table_offset = static_cast<std::uint32_t>(data.size()),
           .seed = seed,
           .raw_file_count = static_cast<std::uint32_t>(file_count) + seed + 7};
  return header(h) + std::string(data) + table_block(table);
}

}  // namespace grf_fixture
