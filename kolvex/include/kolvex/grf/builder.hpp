#pragma once
// Writes GRF archives in the 0x200 layout that reader.hpp draws, either into a new
// file or in place into an existing archive. Files are copied as stored zlib bytes,
// never recompressed.
//
//   start + 0    header (46 bytes; zero until finish() writes it last)
//   start + 46   stored bytes of the files, where the allocator put them
//   start + t    table block: u32 compressed length, u32 length, zlib stream of the
//                entries ordered by their names' UTF-8 bytes, each written as
//                name (Windows-1252) 0, u32 size_compressed, u32 size_compressed,
//                u32 size, u8 1, u32 offset - 46
//
// The header's table offset is t - 46. Every offset and size must fit the format's
// 32 bits; what would not fit is refused with TryFromIntError, never cut short.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kolvex/archive.hpp"
#include "kolvex/error.hpp"
#include "kolvex/file.hpp"
#include "kolvex/grf/dyn_alloc.hpp"

namespace kolvex {

class GrfArchive;
class ThorArchive;
struct GrfFileEntry;

// `length` bytes of a file from `position`, counted from the file's first byte.
struct FileRegion {
  std::uint64_t position = 0;
  std::uint64_t length = 0;
  bool operator==(const FileRegion&) const = default;
};

// Stored bytes that a plan leaves to its caller to copy: from `source_offset` in the
// source archive's file to `target` in the archive being built.
struct PlannedCopy {
  std::uint64_t source_offset = 0;
  FileRegion target;
  bool operator==(const PlannedCopy&) const = default;
};

// How an in-place update may reuse the space it frees.
enum class InPlaceUpdate {
  // A freed region is free at once, and a replaced entry grows or shrinks where it is:
  // the file stays compact, but until finish() the header on disk may point at a table
  // or at entries that new data has already overwritten.
  compact,
  // Nothing the archive on disk refers to is written over: a replaced entry always
  // goes to newly allocated space, regions of entries listed on disk stay unused by
  // this update when replaced or removed (the next update finds them as holes), and
  // the old table is kept out of the free space. Together with finish() writing the
  // header last, a process killed or a machine losing power at any moment leaves an
  // archive in which every entry holds its old or its new content.
  crash_safe,
};

// Owns the archive file and one thread uses it. Finishing writes the table and then
// the header, once: explicitly with finish(), which reports what went wrong, or
// otherwise when the builder goes away, which discards errors. Nothing is ever
// truncated: bytes past the new table (an older table, say) stay in the file.
class GrfArchiveBuilder {
 public:
  using Entries = std::map<std::string, GenericFileEntry, std::less<>>;

  // A new archive in `file`, which is open for writing, beginning at its current
  // position (0 when that cannot be queried). Writes a zero placeholder header.
  [[nodiscard]] static Result<GrfArchiveBuilder> create(File file);
  // Updates `archive` in place through `file`, the same archive opened for reading and
  // writing. Its free space is rebuilt from the entries, so `archive` may be released
  // afterwards. Only version 2.x archives have a table this builder can write; others
  // are refused here with SerializationError "Wrong file format version", before
  // anything is written.
  [[nodiscard]] static Result<GrfArchiveBuilder> open_in_place(
      const GrfArchive& archive, File file, InPlaceUpdate mode = InPlaceUpdate::compact);

  GrfArchiveBuilder(GrfArchiveBuilder&& other) noexcept;
  GrfArchiveBuilder& operator=(GrfArchiveBuilder&&) = delete;
  ~GrfArchiveBuilder();

  // Drops the entry of that name and gives its region back (see InPlaceUpdate); false
  // when there is none.
  [[nodiscard]] Result<bool> remove_file(std::string_view name);
  // Copy one entry's stored bytes out of a patch or another archive under the same
  // name, replacing an entry of that name. A missing name is EntryNotFound.
  [[nodiscard]] Result<void> import_raw_entry_from_thor(const ThorArchive& source,
                                                        std::string_view name);
  [[nodiscard]] Result<void> import_raw_entry_from_grf(const GrfArchive& source,
                                                       std::string_view name);
  // Imports `entries` of `source` as import_raw_entry_from_grf does, each run of them
  // whose regions follow one another without a gap in one piece of newly allocated
  // space, copied file to file. Given in the order of their offsets, the entries of a
  // densely packed archive take a handful of copies. Stops at the first failure;
  // entries before its run are imported.
  [[nodiscard]] Result<void> import_raw_entries_from_grf(const GrfArchive& source,
                                                         std::span<const GrfFileEntry> entries);
  // Lists `entries` of `source` in the space import_raw_entries_from_grf would give
  // them, but copies none of their bytes: the caller copies each returned piece. For an
  // archive image that is written some other way than through this builder's file, as
  // the update of an enciphered archive writes it.
  [[nodiscard]] Result<std::vector<PlannedCopy>> plan_raw_entries_from_grf(
      const GrfArchive& source, std::span<const GrfFileEntry> entries);
  // Stores `stored` (a zlib stream whose content is `size` bytes) under `name`,
  // replacing an entry of that name. Both imports end here. When the bytes cannot be
  // placed or written, a compact update keeps no entry of that name (a replaced entry's
  // old region may already have been reused); a crash-safe one keeps the old entry.
  [[nodiscard]] Result<void> add_raw_entry(std::string_view name,
                                           std::span<const std::uint8_t> stored,
                                           std::uint64_t size);

  // Writes the table, syncs, writes the header, syncs. Runs once; later calls do
  // nothing. After a failure the file keeps its previous header (the zero placeholder
  // of a new archive); a crash-safe update that fails before its header is written is
  // given up as abandon() does. Adding entries after this is refused.
  [[nodiscard]] Result<void> finish();
  // Gives up a crash-safe update: nothing it wrote is listed, so the header and table
  // on disk stay, and the file is cut back to the length it had when the update began;
  // the archive is then byte for byte as it was. Other builders write no table. Later
  // calls of finish() and abandon() do nothing.
  [[nodiscard]] Result<void> abandon();

  const Entries& entries() const noexcept { return entries_; }
  // The regions of the file this builder has written so far (placeholder header, stored
  // bytes, table, header), in the order it wrote them; touching regions are merged.
  const std::vector<FileRegion>& written() const noexcept { return written_; }
  const AvailableChunkList& chunks() const noexcept { return chunks_; }
  std::uint64_t start_offset() const noexcept { return start_offset_; }
  std::uint32_t version_major() const noexcept { return version_major_; }
  std::uint32_t version_minor() const noexcept { return version_minor_; }
  // The archive file, for callers that sync or inspect it around the builder's writes.
  File& file() noexcept { return file_; }

 private:
  GrfArchiveBuilder(File file, std::uint64_t start_offset, AvailableChunkList chunks)
      : file_(std::move(file)), start_offset_(start_offset), chunks_(std::move(chunks)) {}

  // Gives a region the entries no longer reference back to the allocator; a crash-safe
  // update keeps regions it did not allocate itself out of it.
  [[nodiscard]] Result<void> release_region(std::uint64_t offset, std::uint64_t size);
  // Where `length` stored bytes replacing `existing` (or a new entry, when null) go.
  [[nodiscard]] Result<std::uint64_t> place(const GenericFileEntry* existing, std::uint32_t length);
  // Writes and syncs the table block; its offset as the header stores it.
  [[nodiscard]] Result<std::uint32_t> write_table();
  [[nodiscard]] Result<void> write_header(std::uint32_t table_offset);
  [[nodiscard]] Result<void> cut_back();
  // Puts the stored bytes of one piece in place: `source_offset` says where in the
  // source they are, `target` where in this builder's file they go.
  using PieceFiller = std::function<Result<void>(std::uint64_t source_offset, FileRegion target)>;
  // Lists `entries` of `source`, each run of them whose regions follow one another in
  // one piece of new space, and has `fill` put each piece in place.
  [[nodiscard]] Result<void> add_entries_from_grf(const GrfArchive& source,
                                                  std::span<const GrfFileEntry> entries,
                                                  const PieceFiller& fill);
  // Places `length` stored bytes under `name`, replacing an entry of that name, and has
  // `write` put them at the file position it is given.
  [[nodiscard]] Result<void> add_entry(std::string_view name, std::uint64_t length,
                                       std::uint64_t size,
                                       const std::function<Result<void>(std::uint64_t)>& write);
  [[nodiscard]] Result<void> write_at(std::uint64_t position, std::span<const std::uint8_t> data);
  // Notes a region written into the archive, and starts write-back every few dozen MiB,
  // so the sync before the table is written waits for the last piece only.
  void wrote(FileRegion region);
  // Lists `entry` at `position`, giving back the region of an entry it replaces.
  [[nodiscard]] Result<void> list_entry(std::string_view name, GenericFileEntry entry);

  File file_;
  std::uint64_t start_offset_ = 0;
  AvailableChunkList chunks_;
  Entries entries_;
  std::uint32_t version_major_ = 2;
  std::uint32_t version_minor_ = 0;
  bool finished_ = false;
  bool crash_safe_ = false;
  // Crash-safe updates: offsets of the non-empty regions allocated by this update.
  // Every other region may still be listed by the table on disk.
  std::set<std::uint64_t> fresh_regions_;
  // Crash-safe updates: the archive's length before the update.
  std::uint64_t original_size_ = 0;
  // Bytes written since the last start of write-back.
  std::uint64_t not_yet_written_back_ = 0;
  std::vector<FileRegion> written_;
};

}  // namespace kolvex
