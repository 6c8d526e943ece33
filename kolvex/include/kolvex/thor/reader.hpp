#pragma once
// THOR patch archives, as the patch servers publish them.
//
//   offset 0   "ASSF (C) 2007 Qelvan DEV"      24 bytes
//          24  use_grf_merging                   u8  (exactly 1: merge into a GRF)
//          25  file_count                        u32 (kept, never used for parsing)
//          29  mode                              u16 (0x21 single file, 0x30 multiple files)
//          31  n                                 u8
//          32  target_grf_name                   n bytes, UTF-8
//   single file:    u8 (ignored), i32 size_compressed, i32 size, u8 m, m name bytes, data
//   multiple files: i32 table_size, i32 table_offset; at table_offset one zlib stream of
//                   entries {u8 k, k name bytes, u8 flags, [u32 offset, i32 size_compressed,
//                   i32 size] unless flags bit 0 (removal)}

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kolvex/error.hpp"
#include "kolvex/file.hpp"
#include "kolvex/seeded_hash.hpp"

namespace kolvex {

struct ThorFileEntry {
  std::string relative_path;  // the entry's name, decoded, exactly as stored
  std::uint64_t size_compressed = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;  // file offset of the stored bytes
  bool is_removed = false;   // the entry removes the file of that name
};

enum class ThorMode : std::uint16_t { SingleFile = 0x21, MultipleFiles = 0x30 };

// The name of the entry that lists the CRC-32 of other entries.
inline constexpr std::string_view integrity_file_name = "data.integrity";

// The first listed entry that fails the integrity test.
struct IntegrityFault {
  std::string name;
  std::optional<Error> read_error;  // why the entry could not be read; none when its CRC differs
  std::uint32_t listed_crc = 0;
  std::uint32_t actual_crc = 0;  // meaningful only without a read error
};

// An open THOR archive. Opening parses the header and the whole file table; the
// entries never change afterwards. Reads are positional, so one value can serve
// readers on several threads at once; it may be moved between threads.
class ThorArchive {
 public:
  // Keeps the file open for the life of the value. The file must not change while
  // open: its size at opening bounds every read.
  [[nodiscard]] static Result<ThorArchive> open(const std::filesystem::path& path);

  bool use_grf_merging() const noexcept { return use_grf_merging_; }
  const std::string& target_grf_name() const noexcept { return target_grf_name_; }
  std::uint32_t file_count() const noexcept { return file_count_; }
  ThorMode mode() const noexcept { return mode_; }

  const ThorFileEntry* get_entry(std::string_view name) const;
  // Every entry, in no particular order.
  std::vector<const ThorFileEntry*> entries() const;

  // The three reads below give EntryNotFound for a name that is not in the table.
  // The decompressed content; its length must be the entry's size. An entry with
  // no stored bytes (a removal among them) has empty content.
  [[nodiscard]] Result<std::vector<std::uint8_t>> read_file_content(std::string_view name) const;
  // Writes the decompressed content to `destination`, created or truncated, a piece at
  // a time: memory does not grow with the entry's size.
  [[nodiscard]] Result<void> extract_file(std::string_view name,
                                          const std::filesystem::path& destination) const;
  // The same into `destination`, an open file, from its start.
  [[nodiscard]] Result<void> extract_to(std::string_view name, File& destination) const;
  // Whether the entry can be installed: its stored bytes all lie in the file and inflate
  // to exactly its size ("Decompressed content is not as expected" otherwise, also for
  // an entry that declares content but stores none). Keeps no content in memory.
  [[nodiscard]] Result<void> check_entry(std::string_view name) const;
  // The stored zlib bytes, as they are in the archive; an IoError when the file ends
  // before them.
  [[nodiscard]] Result<std::vector<std::uint8_t>> read_stored_content(std::string_view name) const;

  // The checksums listed by the "data.integrity" entry, or nothing without one. An
  // integrity entry that cannot be read is an error.
  [[nodiscard]] Result<std::optional<NameMap<std::uint32_t>>> integrity_list() const;
  // Whether every entry that the integrity list names reads and has the listed CRC-32.
  // An archive without an integrity list is intact.
  [[nodiscard]] Result<bool> is_intact() const;
  // The first listed entry, in name order, that does not read or has another CRC-32.
  [[nodiscard]] Result<std::optional<IntegrityFault>> find_integrity_fault() const;

 private:
  ThorArchive() = default;
  [[nodiscard]] Result<void> parse_single_file_entry(std::span<const std::uint8_t> block,
                                                     std::uint64_t header_size);
  [[nodiscard]] Result<void> read_file_table(std::span<const std::uint8_t> descriptor,
                                             std::uint64_t header_size);
  [[nodiscard]] Result<void> parse_multiple_files_entries(std::span<const std::uint8_t> table);
  [[nodiscard]] Result<const ThorFileEntry*> lookup(std::string_view name) const;
  [[nodiscard]] Result<void> check_in_file(const ThorFileEntry& entry) const;
  [[nodiscard]] Result<std::vector<std::uint8_t>> read_stored(const ThorFileEntry& entry) const;
  [[nodiscard]] Result<std::vector<std::uint8_t>> inflate_entry(const ThorFileEntry& entry) const;
  // Hands the entry's content to `sink` in pieces, in order.
  [[nodiscard]] Result<void> stream_entry(
      const ThorFileEntry& entry,
      const std::function<Result<void>(std::span<const std::uint8_t>)>& sink) const;

  File file_{-1};
  std::uint64_t file_size_ = 0;  // at opening
  bool use_grf_merging_ = false;
  std::uint32_t file_count_ = 0;
  ThorMode mode_ = ThorMode::SingleFile;
  std::string target_grf_name_;
  NameMap<ThorFileEntry> entries_;
};

// The checksums of an integrity file's decoded text, by entry name.
NameMap<std::uint32_t> parse_integrity_list(std::string_view text);

}  // namespace kolvex
