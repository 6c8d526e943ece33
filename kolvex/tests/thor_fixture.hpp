#pragma once
// THOR archives built field by field for tests, independently of ThorWriter, so
// that a fixture can hold what no writer would produce: negative sizes, cut tables,
// wrong modes. Names are given as the raw Windows-1252 bytes to store.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kolvex/zlib.hpp"
#include "test_support/temp_dir.hpp"

namespace thor_fixture {

// Bytes are kept in a std::string: easy to concatenate, compare and write out.
using Bytes = std::string;

inline constexpr std::string_view magic = "ASSF (C) 2007 Qelvan DEV";
inline constexpr std::uint16_t single_file = 0x21;
inline constexpr std::uint16_t multiple_files = 0x30;

template <class T>
Bytes le(T value) {
  Bytes out;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    out.push_back(static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF));
  }
  return out;
}

inline Bytes zlib(std::string_view content, int level = 6) {
  auto stream = kolvex::deflate_stream(
      {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}, level);
  return {stream.begin(), stream.end()};
}

struct Header {
  std::uint8_t use_grf_merging = 0;
  std::uint32_t file_count = 0;
  std::uint16_t mode = multiple_files;
  Bytes target_grf_name;

  std::size_t size() const { return 32 + target_grf_name.size(); }
  Bytes bytes() const {
    return Bytes(magic) + le(use_grf_merging) + le(file_count) + le(mode) +
           le(static_cast<std::uint8_t>(target_grf_name.size())) + target_grf_name;
  }
};

// Header, then the single-file block and the data.
inline Bytes single_file_archive(Header header, std::int32_t size_compressed, std::int32_t size,
                                 Bytes name, Bytes data) {
  header.mode = single_file;
  return header.bytes() + '\0' + le(size_compressed) + le(size) +
         le(static_cast<std::uint8_t>(name.size())) + name + data;
}

inline Bytes table_entry(Bytes name, std::uint32_t offset, std::int32_t size_compressed,
                         std::int32_t size) {
  return le(static_cast<std::uint8_t>(name.size())) + name + '\0' + le(offset) +
         le(size_compressed) + le(size);
}

inline Bytes removal_entry(Bytes name) {
  return le(static_cast<std::uint8_t>(name.size())) + name + '\1';
}

// A multiple-files archive: header, table descriptor, `data` (placed right after the
// descriptor, at data_offset()), then `stored_table`, the table's stored bytes.
struct MultipleFiles {
  Header header;
  Bytes data;
  Bytes stored_table;

  std::uint32_t data_offset() const { return static_cast<std::uint32_t>(header.size() + 8); }
  Bytes bytes() const {
    auto table_offset = static_cast<std::int32_t>(data_offset() + data.size());
    return bytes_with(static_cast<std::int32_t>(stored_table.size()), table_offset);
  }
  // The same layout with a descriptor that says anything.
  Bytes bytes_with(std::int32_t table_size, std::int32_t table_offset) const {
    return header.bytes() + le(table_size) + le(table_offset) + data + stored_table;
  }
};

// A file carried by an archive built with `archive_of`.
struct Carried {
  Bytes name;
  std::string content;
};

// A well-formed multiple-files archive carrying `files` (each deflated) followed
// in its table by `removals`.
inline MultipleFiles archive_of(const std::vector<Carried>& files,
                                const std::vector<Bytes>& removals = {}, Header header = {}) {
  MultipleFiles archive{header};
  Bytes table;
  for (const auto& file : files) {
    auto stream = zlib(file.content);
    table += table_entry(
        file.name, static_cast<std::uint32_t>(archive.data_offset() + archive.data.size()),
        static_cast<std::int32_t>(stream.size()), static_cast<std::int32_t>(file.content.size()));
    archive.data += stream;
  }
  for (const auto& name : removals) table += removal_entry(name);
  archive.stored_table = zlib(table);
  return archive;
}

inline std::filesystem::path write(const test_support::TempDir& dir, const Bytes& bytes,
                                   std::string_view name = "patch.thor") {
  auto path = dir / name;
  test_support::write_file(path, bytes);
  return path;
}

}  // namespace thor_fixture
