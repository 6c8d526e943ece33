#pragma once
// GRF archives and THOR patches for the installation tests, written with the library's
// own builder and writer: name -> content maps in, files out, and back.

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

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

}  // namespace grf_patch_fixture
