#pragma once
// Builds multiple-files THOR archives, the layout that ThorArchive reads: the files'
// zlib streams in the order they are added, then the table, then the header.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "kolvex/error.hpp"
#include "kolvex/file.hpp"

namespace kolvex {

struct ThorWriterOptions {
  bool use_grf_merging = false;
  std::string target_grf_name;  // UTF-8, at most 255 bytes
  // Adds a "data.integrity" entry listing the CRC-32 of every added file.
  bool integrity_list = false;
  int compression_level = 6;
};

// Owns the archive file being written; used by one thread at a time. The file holds
// a readable archive only once finish() has succeeded.
class ThorWriter {
 public:
  // Creates the file, or truncates an existing one.
  [[nodiscard]] static Result<ThorWriter> create(const std::filesystem::path& path,
                                                 ThorWriterOptions options);

  // `name` is UTF-8 and must be representable in Windows-1252 in at most 255 bytes
  // (SerializationError "Encoding failed", TryFromIntError otherwise).
  [[nodiscard]] Result<void> add_file(std::string_view name, std::span<const std::uint8_t> content);
  // An entry that tells the reader to remove the file of that name.
  [[nodiscard]] Result<void> add_removal(std::string_view name);
  // Writes the integrity list if asked for, the table and the header.
  [[nodiscard]] Result<void> finish();

 private:
  ThorWriter(File file, ThorWriterOptions options, std::uint64_t data_start)
      : file_(std::move(file)), options_(std::move(options)), end_(data_start) {}
  [[nodiscard]] Result<void> add_entry(std::string_view name,
                                       std::span<const std::uint8_t> content);

  File file_;
  ThorWriterOptions options_;
  std::uint64_t end_;  // where the next stream goes
  std::uint32_t file_count_ = 0;
  std::string table_;           // entries, uncompressed
  std::string integrity_text_;  // UTF-8 lines "name=0x........"
};

}  // namespace kolvex
