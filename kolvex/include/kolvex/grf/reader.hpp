#pragma once
// GRF resource archives, as the game client reads them. Little-endian throughout.
//
//   offset 0   "Master of Magic\0"                 16 bytes
//          16  filler                              14 bytes (not interpreted)
//          30  table_offset                        u32, counted from the end of the header
//          34  seed                                u32
//          38  raw_file_count                      u32 = file_count + seed + 7
//          42  version                             u8 minor, u8 major, 2 bytes ignored
//          46  stored bytes of the files, anywhere after the header
//
//   versions 1.1-1.3 carry no table this reader understands: they open with no entries.
//   version 2.x, at table_offset + 46:
//          u32 table_size_compressed, u32 table_size, then one zlib stream of
//          table_size_compressed bytes holding entries packed without padding:
//          name (Windows-1252, zero-terminated), u32 size_compressed,
//          u32 size_compressed_aligned, u32 size, u8 flags, u32 offset (from the header's end)

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kolvex/error.hpp"
#include "kolvex/file.hpp"

namespace kolvex {

inline constexpr std::uint64_t grf_header_size = 46;
inline constexpr std::string_view grf_magic{"Master of Magic\0", 16};
// The bit of an entry's flags that marks it as a file (the others mark folders and such).
inline constexpr std::uint8_t grf_file_flag = 1;
// The most a file table may inflate to, whatever size the archive declares for it:
// tables that outgrow their declared size are read (other readers never check that
// field, so such archives work in players' clients), but not without bound. Real
// tables stay far below it (200,000 entries take about 10 MiB).
inline constexpr std::uint64_t grf_max_table_size = 256 * 1024 * 1024;

// Valid while the archive it came from lives: the name is held by the archive.
struct GrfFileEntry {
  std::string_view relative_path;  // decoded from Windows-1252, exactly as stored
  std::uint64_t size_compressed = 0;
  std::uint64_t size_compressed_aligned = 0;  // the stored bytes that belong to the file
  std::uint64_t size = 0;                     // content size after decompression
  std::uint64_t offset = 0;                   // from the archive's first byte (46 at the lowest)
  std::uint8_t flags = 0;
};

// An open GRF archive: the header values and the file table, read once by `open`.
// Read-only afterwards. It owns its file, closed when the archive goes away, and the
// names its entries refer to. Writes made to the same file through another descriptor
// are not observed. One thread at a time.
class GrfArchive {
 public:
  // The entries, made as they are visited: opening keeps only the table and an index.
  class EntryRange;

  [[nodiscard]] static Result<GrfArchive> open(const std::filesystem::path& path);

  // Every entry, in no defined order. A name the table lists twice holds the later entry.
  EntryRange entries() const noexcept;
  // The entry of exactly that name, or nothing.
  std::optional<GrfFileEntry> get_entry(std::string_view name) const;

  std::uint32_t version_major() const noexcept { return version_major_; }
  std::uint32_t version_minor() const noexcept { return version_minor_; }
  // As the header gives it: raw file count - seed - 7, read as a signed number.
  std::int32_t file_count() const noexcept { return file_count_; }
  std::uint32_t table_offset() const noexcept { return table_offset_; }
  std::uint32_t seed() const noexcept { return seed_; }
  // The table block's two sizes; 0 and 0 for a version 1.x archive.
  std::uint32_t table_size_compressed() const noexcept { return table_size_compressed_; }
  std::uint32_t table_size() const noexcept { return table_size_; }

  // Why the entries do not cover the whole file table, one reason each, or none when
  // every byte of the table went into them: a version 1.x table (not read), a table
  // whose unpacked size is declared 0 although its stream holds records, records beyond
  // the header's file count or after a record cut short, bytes after the table's zlib
  // stream. Such an archive may hold files that entries() does not list, so a table
  // written from entries() could lose them.
  const std::vector<std::string>& unread_table() const noexcept { return unread_table_; }
  // Names the table lists more than once (once each, in byte order); entries() holds
  // only the later record of each.
  const std::vector<std::string>& names_listed_again() const noexcept {
    return names_listed_again_;
  }

  // The entry's stored (still compressed) bytes: none when its size is 0, otherwise up
  // to size_compressed_aligned bytes from its offset, fewer where the file ends first.
  [[nodiscard]] Result<std::vector<std::uint8_t>> read_stored_content(std::string_view name) const;
  // The archive file, for copying stored bytes without reading them into memory.
  const File& file() const noexcept { return file_; }

 private:
  explicit GrfArchive(File file) : file_(std::move(file)) {}
  [[nodiscard]] Result<void> read_table();
  [[nodiscard]] Result<void> parse_entries_200();
  // One place of the index: 0 when empty, else the entry's position in the table + 1,
  // with the top bit set when its name is not ASCII and was decoded (decoded_names_).
  // Tables stay under 2^31 bytes (grf_max_table_size), so the bit is free.
  using Slot = std::uint32_t;
  static constexpr Slot decoded_flag = 0x80000000;

  // The index slot that holds `name`, or the empty slot where it would go, and the tag
  // its slot has.
  std::pair<std::size_t, std::uint8_t> find_slot(std::string_view name) const;
  std::string_view name_of(Slot slot) const;
  GrfFileEntry entry_of(Slot slot) const;

  // Where entries() stands: a position in the table when no name is listed twice, so
  // the entries come in the table's order (a table this library wrote lists them by
  // name) and from memory in sequence; otherwise a slot of the index, which holds only
  // the later of two entries of a name.
  std::size_t first_taken_slot(std::size_t from) const noexcept;
  std::size_t first_cursor() const noexcept;
  std::size_t next_cursor(std::size_t cursor) const noexcept;
  std::size_t end_cursor() const noexcept;
  GrfFileEntry entry_at(std::size_t cursor) const;

  File file_;
  std::uint32_t version_major_ = 0;
  std::uint32_t version_minor_ = 0;
  std::int32_t file_count_ = 0;
  std::uint32_t table_offset_ = 0;
  std::uint32_t seed_ = 0;
  std::uint32_t table_size_compressed_ = 0;
  std::uint32_t table_size_ = 0;
  // Opening a large archive costs mostly the memory it touches, so beyond the table
  // itself it keeps one flat index and no record per entry. ASCII names, nearly all of
  // them, are read in place from the table; the others are decoded once, by position.
  std::vector<std::uint8_t> table_;
  // The decoded names, each ending in a zero byte, and where each begins there, by the
  // entry's position in the table.
  std::string decoded_text_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> decoded_names_;
  // Open addressing with linear probing, at most two thirds full. Which slots are
  // taken is said by tags_ alone: index_ is not cleared first, and a slot is read only
  // once its tag matches.
  std::unique_ptr<Slot[]> index_;
  // Per slot, bits of its name's hash (never 0; 0 for an empty slot), so that a lookup
  // reads the table only where they agree: probing stays in this small array.
  std::vector<std::uint8_t> tags_;
  std::size_t entry_count_ = 0;
  // Where the last parsed record of the table ends, and whether each record holds a
  // name of its own.
  std::size_t records_end_ = 0;
  std::size_t records_ = 0;
  bool in_table_order_ = true;
  std::vector<std::string> unread_table_;
  std::vector<std::string> names_listed_again_;
};

class GrfArchive::EntryRange {
 public:
  class iterator {
   public:
    using value_type = GrfFileEntry;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    GrfFileEntry operator*() const { return archive_->entry_at(cursor_); }
    iterator& operator++() {
      cursor_ = archive_->next_cursor(cursor_);
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const iterator& other) const { return cursor_ == other.cursor_; }

   private:
    friend class EntryRange;
    iterator(const GrfArchive* archive, std::size_t cursor) : archive_(archive), cursor_(cursor) {}
    const GrfArchive* archive_ = nullptr;
    std::size_t cursor_ = 0;
  };

  iterator begin() const { return {archive_, archive_->first_cursor()}; }
  iterator end() const { return {archive_, archive_->end_cursor()}; }
  std::size_t size() const noexcept { return archive_->entry_count_; }
  bool empty() const noexcept { return size() == 0; }

 private:
  friend class GrfArchive;
  explicit EntryRange(const GrfArchive* archive) : archive_(archive) {}
  const GrfArchive* archive_;
};

inline GrfArchive::EntryRange GrfArchive::entries() const noexcept {
  return EntryRange(this);
}

}  // namespace kolvex
