#pragma once
// GRF archives and THOR patches for the installation tests, written with the library's
// own builder and writer: name -> content maps in, files out, and back.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "install/enciphered_grf.hpp"
#include "kolvex/grf/builder.hpp"
#include "kolvex/grf/reader.hpp"
#include "kolvex/thor/writer.hpp"
#include "kolvex/zlib.hpp"

namespace grf_patch_fixture {

using Contents = std::map<std::string, std::string>;

inline std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

template <class T>
T value_or_throw(kolvex::Result<T> result) {
  if (!result) throw std::runtime_error(result.error().display());
  return std::move(*result);
}

inline void check(const kolvex::Result<void>& result) {
  if (!result) throw std::runtime_error(result.error().display());
}

// A version 2.0 archive holding `files`, compressed at level 1 (fast for large fixtures).
inline void write_grf(const std::filesystem::path& path, const Contents& files) {
  auto builder =
      value_or_throw(kolvex::GrfArchiveBuilder::create(value_or_throw(kolvex::File::create(path))));
  for (const auto& [name, content] : files) {
    auto stored = kolvex::deflate_stream(bytes_of(content), 1);
    check(builder.add_raw_entry(name, stored, content.size()));
  }
  check(builder.finish());
}

// Every entry's decompressed content.
inline Contents grf_contents(const kolvex::GrfArchive& archive) {
  Contents contents;
  for (const kolvex::GrfFileEntry& entry : archive.entries()) {
    auto stored = value_or_throw(archive.read_stored_content(entry.relative_path));
    auto inflated = kolvex::inflate_stream(stored, entry.size + 1, entry.size);
    if (!inflated || inflated->data.size() != entry.size) {
      throw std::runtime_error("entry " + std::string(entry.relative_path) + " does not inflate");
    }
    contents.emplace(entry.relative_path,
                     std::string(inflated->data.begin(), inflated->data.end()));
  }
  return contents;
}

inline Contents grf_contents(const std::filesystem::path& path) {
  return grf_contents(value_or_throw(kolvex::GrfArchive::open(path)));
}

struct Patch {
  Contents files;
  std::vector<std::string> removals;
  bool use_grf_merging = true;
  std::string target_grf_name;
  bool integrity_list = false;
};

inline void write_patch(const std::filesystem::path& path, const Patch& patch) {
  auto writer =
      value_or_throw(kolvex::ThorWriter::create(path, {.use_grf_merging = patch.use_grf_merging,
                                                       .target_grf_name = patch.target_grf_name,
                                                       .integrity_list = patch.integrity_list,
                                                       .compression_level = 1}));
  for (const auto& name : patch.removals) check(writer.add_removal(name));
  for (const auto& [name, content] : patch.files) check(writer.add_file(name, bytes_of(content)));
  check(writer.finish());
}

// One entry of a hand-made patch: its stored bytes as they go into the file, the size it
// declares, and where its data lies (after the table, in order, when unset).
struct RawEntry {
  std::string name;
  std::string stored;
  std::uint32_t size = 0;
  std::optional<std::uint32_t> offset;
};

inline std::string zlib_of(std::string_view content) {
  auto stored = kolvex::deflate_stream(bytes_of(content), 1);
  return {stored.begin(), stored.end()};
}

// A multiple-files patch with its table before the data, as some servers publish them:
// header, table descriptor, table, then the stored bytes. Cutting such a file short
// keeps it readable and loses the last entries' data.
inline std::string raw_patch(bool use_grf_merging, const std::vector<RawEntry>& entries) {
  auto u32 = [](std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  constexpr std::uint32_t table_at = 32 + 8;
  constexpr std::uint32_t data_at = table_at + 4096;  // room for any test's table
  std::string table;
  std::string data;
  for (const auto& entry : entries) {
    table.push_back(static_cast<char>(entry.name.size()));
    table += entry.name;
    table.push_back(0);
    u32(table, entry.offset.value_or(data_at + static_cast<std::uint32_t>(data.size())));
    u32(table, static_cast<std::uint32_t>(entry.stored.size()));
    u32(table, entry.size);
    data += entry.stored;
  }
  std::string stored_table = zlib_of(table);
  if (stored_table.size() > data_at - table_at) throw std::runtime_error("table too large");
  std::string out = "ASSF (C) 2007 Qelvan DEV";
  out.push_back(use_grf_merging ? 1 : 0);
  u32(out, static_cast<std::uint32_t>(entries.size()));
  out += std::string("\x30\x00", 2);
  out.push_back(0);  // no target archive
  u32(out, static_cast<std::uint32_t>(stored_table.size()));
  u32(out, table_at);
  out += stored_table;
  out.resize(data_at, '\0');
  return out + data;
}

// An archive's image enciphered, or deciphered: the cipher is its own inverse.
inline std::string xored(std::string image) {
  ormlyn::patcher::xor_whole_file(
      std::span(reinterpret_cast<std::uint8_t*>(image.data()), image.size()));
  return image;
}

// The names of the files and folders directly in `directory`.
inline std::set<std::string> names_in(const std::filesystem::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

}  // namespace grf_patch_fixture
