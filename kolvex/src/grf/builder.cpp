#include "kolvex/grf/builder.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <vector>

#include "kolvex/grf/reader.hpp"
#include "kolvex/win1252.hpp"
#include "kolvex/zlib.hpp"
#include "little_endian.hpp"

namespace kolvex {
namespace {

constexpr std::uint8_t entry_is_file = 1;
// What follows a name in the table: its 0, three sizes, the flags and the offset.
constexpr std::size_t table_entry_fields_size = 1 + 4 + 4 + 4 + 1 + 4;
// How much is written between two starts of write-back: large enough that the calls
// cost nothing next to the copying, small enough that the disk starts early.
constexpr std::uint64_t write_back_step = std::uint64_t{32} << 20;

// An allocator position as the format stores it: counted from the header's end.
Result<std::uint32_t> stored_offset(std::uint64_t position) {
  if (position < grf_header_size) return fail(Error::try_from_int());
  return narrow<std::uint32_t>(position - grf_header_size);
}

// The 30 bytes after the magic.
struct SerializableGrfHeader {
  std::uint32_t table_offset = 0;
  std::uint32_t seed = 0;
  std::uint32_t raw_file_count = 0;
  std::uint32_t version = 0;

  std::string serialize() const {
    std::string out;
    for (char filler = 1; filler <= 14; ++filler) out.push_back(filler);
    append_u32le(out, table_offset);
    append_u32le(out, seed);
    append_u32le(out, raw_file_count);
    append_u32le(out, version);
    return out;
  }
};

std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

Result<GrfArchiveBuilder> GrfArchiveBuilder::create(File file) {
  std::uint64_t start = file.position().value_or(0);
  GrfArchiveBuilder builder(std::move(file), start, AvailableChunkList());
  std::array<std::uint8_t, grf_header_size> placeholder{};
  if (auto written = builder.write_at(start, placeholder); !written) {
    builder.finished_ = true;  // nothing to finish: going away, it must write no table
    return fail(written.error());
  }
  return builder;
}

Result<GrfArchiveBuilder> GrfArchiveBuilder::open_in_place(const GrfArchive& archive, File file,
                                                           InPlaceUpdate mode) {
  if (archive.version_major() != 2) {
    return fail(Error::serialization("Wrong file format version"));
  }
  auto chunks = list_available_chunks(archive);
  if (!chunks) return fail(chunks.error());
  if (mode == InPlaceUpdate::crash_safe) {
    // The header on disk points at this block until finish() has replaced it; it may
    // lie in a hole between entries as well as after the last one.
    // A declared size beyond the file's end was read as far as the file went, so the
    // table is what lies before that end.
    auto file_size = file.size();
    if (!file_size) return fail(file_size.error());
    std::uint64_t table_block = grf_header_size + archive.table_offset();
    std::uint64_t block_end = std::min(table_block + 8 + archive.table_size_compressed(),
                                       std::max(*file_size, table_block));
    if (auto reserved = chunks->reserve(table_block, block_end - table_block); !reserved) {
      return fail(reserved.error());
    }
  }
  // Sorted first, the names go into the map at its end in constant time each: most of
  // opening a large archive for an update is otherwise spent finding their places.
  std::vector<std::pair<std::string_view, GenericFileEntry>> listed;
  listed.reserve(archive.entries().size());
  for (const GrfFileEntry& entry : archive.entries()) {
    auto size = narrow<std::uint32_t>(entry.size);
    auto size_compressed = narrow<std::uint32_t>(entry.size_compressed_aligned);
    if (!size) return fail(size.error());
    if (!size_compressed) return fail(size_compressed.error());
    listed.emplace_back(entry.relative_path,
                        GenericFileEntry{entry.offset, *size, *size_compressed});
  }
  // A table this builder wrote is in that order already.
  const auto by_name = &std::pair<std::string_view, GenericFileEntry>::first;
  if (!std::ranges::is_sorted(listed, {}, by_name)) std::ranges::sort(listed, {}, by_name);
  Entries entries;
  for (const auto& [name, entry] : listed) entries.emplace_hint(entries.end(), name, entry);
  GrfArchiveBuilder builder(std::move(file), 0, std::move(*chunks));
  builder.entries_ = std::move(entries);
  builder.version_major_ = archive.version_major();
  builder.version_minor_ = archive.version_minor();
  builder.crash_safe_ = mode == InPlaceUpdate::crash_safe;
  if (builder.crash_safe_) {
    auto size = builder.file_.size();
    if (!size) return fail(size.error());
    builder.original_size_ = *size;
  }
  return builder;
}

GrfArchiveBuilder::GrfArchiveBuilder(GrfArchiveBuilder&& other) noexcept
    : file_(std::move(other.file_)),
      start_offset_(other.start_offset_),
      chunks_(std::move(other.chunks_)),
      entries_(std::move(other.entries_)),
      version_major_(other.version_major_),
      version_minor_(other.version_minor_),
      finished_(std::exchange(other.finished_, true)),
      crash_safe_(other.crash_safe_),
      fresh_regions_(std::move(other.fresh_regions_)),
      original_size_(other.original_size_),
      not_yet_written_back_(other.not_yet_written_back_),
      written_(std::move(other.written_)) {}

GrfArchiveBuilder::~GrfArchiveBuilder() {
  (void)finish();
}

Result<void> GrfArchiveBuilder::release_region(std::uint64_t offset, std::uint64_t size) {
  if (crash_safe_ && (size == 0 || fresh_regions_.erase(offset) == 0)) return {};
  return chunks_.free_chunk(offset, size);
}

Result<std::uint64_t> GrfArchiveBuilder::place(const GenericFileEntry* existing,
                                               std::uint32_t length) {
  if (!crash_safe_) {
    return existing ? chunks_.realloc_chunk(existing->offset, existing->size_compressed, length)
                    : chunks_.alloc_chunk(length);
  }
  // The old region is given up only once the new bytes are written (add_raw_entry).
  auto position = chunks_.alloc_chunk(length);
  if (position && length > 0) fresh_regions_.insert(*position);
  return position;
}

Result<bool> GrfArchiveBuilder::remove_file(std::string_view name) {
  auto it = entries_.find(name);
  if (it == entries_.end()) return false;
  GenericFileEntry removed = it->second;
  entries_.erase(it);
  if (auto released = release_region(removed.offset, removed.size_compressed); !released) {
    return fail(released.error());
  }
  return true;
}

Result<void> GrfArchiveBuilder::import_raw_entry_from_grf(const GrfArchive& source,
                                                          std::string_view name) {
  auto entry = source.get_entry(name);
  if (!entry) return fail(Error::entry_not_found());
  auto stored = source.read_stored_content(name);
  if (!stored) return fail(stored.error());
  return add_raw_entry(name, *stored, entry->size);
}

Result<void> GrfArchiveBuilder::import_raw_entries_from_grf(const GrfArchive& source,
                                                            std::span<const GrfFileEntry> entries) {
  // Long runs are copied in slices, so that their write-back starts while the rest is
  // copied.
  constexpr std::uint64_t slice = write_back_step;
  return add_entries_from_grf(
      source, entries, [&](std::uint64_t source_offset, FileRegion target) -> Result<void> {
        for (std::uint64_t done = 0; done < target.length;) {
          FileRegion part{target.position + done, std::min(slice, target.length - done)};
          auto copied =
              source.file().copy_range_to(source_offset + done, part.length, file_, part.position);
          if (!copied) return copied;
          wrote(part);
          done += part.length;
        }
        return {};
      });
}

Result<std::vector<PlannedCopy>> GrfArchiveBuilder::plan_raw_entries_from_grf(
    const GrfArchive& source, std::span<const GrfFileEntry> entries) {
  std::vector<PlannedCopy> copies;
  auto listed = add_entries_from_grf(
      source, entries, [&](std::uint64_t source_offset, FileRegion target) -> Result<void> {
        copies.push_back({source_offset, target});
        return {};
      });
  if (!listed) return fail(listed.error());
  return copies;
}

Result<void> GrfArchiveBuilder::add_entries_from_grf(const GrfArchive& source,
                                                     std::span<const GrfFileEntry> entries,
                                                     const PieceFiller& fill) {
  if (finished_) return fail(Error::io("the archive's table is already written"));
  auto source_size = source.file().size();
  if (!source_size) return fail(source_size.error());
  auto in_file = [&](const GrfFileEntry& entry) {
    return entry.offset <= *source_size &&
           entry.size_compressed_aligned <= *source_size - entry.offset;
  };
  // Entries come in file order. Into a builder that lists nothing yet, they are listed
  // once all are placed, in name order, so that each goes in at the end of the name map
  // instead of being searched for. Otherwise each is listed at once: a name listed
  // before gives its region back then, and later entries may be placed there.
  const bool list_at_end = entries_.empty();
  std::vector<std::pair<std::string_view, GenericFileEntry>> placed;
  if (list_at_end) placed.reserve(entries.size());
  auto place_all = [&]() -> Result<void> {
    for (std::size_t begin = 0; begin < entries.size();) {
      // A region the file cuts short is taken as far as it goes, on its own, as
      // import_raw_entry_from_grf reads it.
      if (!in_file(entries[begin])) {
        const GrfFileEntry& entry = entries[begin];
        std::uint64_t length =
            entry.size == 0 || entry.offset >= *source_size
                ? 0
                : std::min(entry.size_compressed_aligned, *source_size - entry.offset);
        auto added = add_entry(entry.relative_path, length, entry.size, [&](std::uint64_t at) {
          return fill(entry.offset, {at, length});
        });
        if (!added) return added;
        ++begin;
        continue;
      }
      std::uint64_t run_start = entries[begin].offset;
      std::uint64_t run_end = run_start;
      std::size_t end = begin;
      for (; end < entries.size() && entries[end].offset == run_end && in_file(entries[end]);
           ++end) {
        if (auto size = narrow<std::uint32_t>(entries[end].size); !size) return fail(size.error());
        auto length = narrow<std::uint32_t>(entries[end].size_compressed_aligned);
        if (!length) return fail(length.error());
        run_end += *length;
      }
      std::uint64_t length = run_end - run_start;
      auto position = chunks_.alloc_chunk(length);
      if (!position) return fail(position.error());
      Result<void> filled;
      if (auto offset = stored_offset(*position); !offset) {
        filled = fail(offset.error());
      } else {
        filled = fill(run_start, {start_offset_ + *position, length});
      }
      if (!filled) {
        if (length > 0) (void)chunks_.free_chunk(*position, length);
        return fail(filled.error());
      }
      for (; begin < end; ++begin) {
        const GrfFileEntry& entry = entries[begin];
        GenericFileEntry copy{*position + (entry.offset - run_start),
                              static_cast<std::uint32_t>(entry.size),
                              static_cast<std::uint32_t>(entry.size_compressed_aligned)};
        if (crash_safe_ && copy.size_compressed > 0) fresh_regions_.insert(copy.offset);
        if (list_at_end) {
          placed.emplace_back(entry.relative_path, copy);
        } else if (auto listed = list_entry(entry.relative_path, copy); !listed) {
          return listed;
        }
      }
    }
    return {};
  };
  // What was placed before a failure is listed all the same, as it is when listed at once.
  Result<void> placing = place_all();
  const auto by_name = &std::pair<std::string_view, GenericFileEntry>::first;
  if (!std::ranges::is_sorted(placed, {}, by_name)) std::ranges::sort(placed, {}, by_name);
  for (const auto& [name, entry] : placed) {
    if (auto listed = list_entry(name, entry); !listed) return listed;
  }
  return placing;
}

Result<void> GrfArchiveBuilder::write_at(std::uint64_t position,
                                         std::span<const std::uint8_t> data) {
  if (auto written = file_.write_all_at(position, data); !written) return written;
  wrote({position, data.size()});
  return {};
}

void GrfArchiveBuilder::wrote(FileRegion region) {
  if (!written_.empty() && written_.back().position + written_.back().length == region.position) {
    written_.back().length += region.length;
  } else if (region.length > 0) {
    written_.push_back(region);
  }
  not_yet_written_back_ += region.length;
  if (not_yet_written_back_ < write_back_step) return;
  file_.start_write_back();
  not_yet_written_back_ = 0;
}

Result<void> GrfArchiveBuilder::list_entry(std::string_view name, GenericFileEntry entry) {
  // Names that come in order, as an archive's table lists them, go in at the end
  // without a search.
  if (entries_.empty() || entries_.rbegin()->first < name) {
    entries_.emplace_hint(entries_.end(), name, entry);
    return {};
  }
  auto existing = entries_.find(name);
  if (existing == entries_.end()) {
    entries_.emplace(name, entry);
    return {};
  }
  GenericFileEntry replaced = std::exchange(existing->second, entry);
  return release_region(replaced.offset, replaced.size_compressed);
}

Result<void> GrfArchiveBuilder::add_raw_entry(std::string_view name,
                                              std::span<const std::uint8_t> stored,
                                              std::uint64_t size) {
  return add_entry(name, stored.size(), size,
                   [&](std::uint64_t at) { return write_at(at, stored); });
}

Result<void> GrfArchiveBuilder::add_entry(std::string_view name, std::uint64_t stored_length,
                                          std::uint64_t size,
                                          const std::function<Result<void>(std::uint64_t)>& write) {
  if (finished_) return fail(Error::io("the archive's table is already written"));
  auto size32 = narrow<std::uint32_t>(size);
  if (!size32) return fail(size32.error());
  auto length = narrow<std::uint32_t>(stored_length);
  if (!length) return fail(length.error());

  auto existing = entries_.find(name);
  auto position = place(existing == entries_.end() ? nullptr : &existing->second, *length);
  if (!position) return fail(position.error());

  Result<void> placed;
  if (auto offset = stored_offset(*position); !offset) {
    placed = fail(offset.error());
  } else {
    placed = write(start_offset_ + *position);
  }
  if (!placed) {
    // A compact update may have moved a replaced entry off its old region, so that
    // entry cannot stay listed; the new region holds nothing worth keeping.
    if (existing != entries_.end() && !crash_safe_) entries_.erase(existing);
    (void)release_region(*position, *length);
    return fail(placed.error());
  }
  GenericFileEntry entry{*position, *size32, *length};
  if (existing != entries_.end() && !crash_safe_) {
    existing->second = entry;  // realloc_chunk has already moved or resized its region
    return {};
  }
  return list_entry(name, entry);
}

Result<void> GrfArchiveBuilder::finish() {
  if (finished_) return {};
  finished_ = true;
  auto table_offset = write_table();
  if (!table_offset) {
    if (crash_safe_) (void)cut_back();
    return fail(table_offset.error());
  }
  return write_header(*table_offset);
}

Result<void> GrfArchiveBuilder::abandon() {
  if (finished_) return {};
  finished_ = true;
  if (!crash_safe_) return {};
  return cut_back();
}

Result<void> GrfArchiveBuilder::cut_back() {
  if (::ftruncate(file_.fd(), static_cast<off_t>(original_size_)) != 0) {
    return fail(last_io_error());
  }
  return file_.sync();
}

Result<std::uint32_t> GrfArchiveBuilder::write_table() {
  auto raw_file_count = narrow<std::int32_t>(entries_.size() + 7);
  if (!raw_file_count) return fail(raw_file_count.error());
  if (version_major_ != 2) return fail(Error::serialization("Wrong file format version"));

  // std::string orders by unsigned bytes, which for UTF-8 is the order of the names' bytes.
  // Sized once: a name takes no more bytes in Windows-1252 than in UTF-8.
  std::size_t most = 0;
  for (const auto& [name, entry] : entries_) most += name.size() + table_entry_fields_size;
  std::string table;
  table.reserve(most);
  for (const auto& [name, entry] : entries_) {
    if (auto encoded = append_to_win_1252(table, name); !encoded) return fail(encoded.error());
    table.push_back('\0');
    append_u32le(table, entry.size_compressed);
    append_u32le(table, entry.size_compressed);
    append_u32le(table, entry.size);
    table.push_back(static_cast<char>(entry_is_file));
    auto offset = stored_offset(entry.offset);
    if (!offset) return fail(offset.error());
    append_u32le(table, *offset);
  }
  auto compressed = deflate_stream(as_bytes(table), 6);
  auto compressed_length = narrow<std::uint32_t>(compressed.size());
  auto length = narrow<std::uint32_t>(table.size());
  if (!compressed_length) return fail(compressed_length.error());
  if (!length) return fail(length.error());

  auto position = chunks_.alloc_chunk(compressed.size() + 8);
  if (!position) return fail(position.error());
  auto table_offset = stored_offset(*position);
  if (!table_offset) return fail(table_offset.error());

  std::string block;
  block.reserve(8 + compressed.size());
  append_u32le(block, *compressed_length);
  append_u32le(block, *length);
  block.append(compressed.begin(), compressed.end());
  if (auto written = write_at(start_offset_ + *position, as_bytes(block)); !written) {
    return fail(written.error());
  }
  // The header goes last and only over data and a table that are on the disk.
  if (auto synced = file_.sync(); !synced) return fail(synced.error());
  return *table_offset;
}

Result<void> GrfArchiveBuilder::write_header(std::uint32_t table_offset) {
  auto raw_file_count = narrow<std::int32_t>(entries_.size() + 7);
  if (!raw_file_count) return fail(raw_file_count.error());
  std::string header(grf_magic);
  header +=
      SerializableGrfHeader{
          .table_offset = table_offset,
          .seed = 0,
          .raw_file_count = static_cast<std::uint32_t>(*raw_file_count),
          .version = version_major_ * 256 + version_minor_,
      }
          .serialize();
  if (auto written = write_at(start_offset_, as_bytes(header)); !written) {
    return fail(written.error());
  }
  return file_.sync();
}

}  // namespace kolvex
