/*
 * Opens an archive file, checks its header and, for version 2 archives, inflates the file table
 * and indexes its records so entries can be found by name or walked in order. open reads the
 * header fields, read_table inflates the table into table_, and parse_entries_200 fills an
 * open-addressed hash index: tags_ holds one byte per slot (0 means empty) and index_ holds a
 * Slot, the record's table position plus one, with decoded_flag set when the name is not ASCII and
 * a decoded copy lives in decoded_text_. Oddities that do not stop opening are kept as text in
 * unread_table_ and names_listed_again_. entry_of rebuilds each entry from the table bytes on
 * every lookup.
 */
#include "kolvex/grf/reader.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "kolvex/seeded_hash.hpp"
#include "kolvex/win1252.hpp"
#include "kolvex/zlib.hpp"
#include "little_endian.hpp"

namespace kolvex {
namespace {

// Name terminator and the five fields after it.
constexpr std::size_t entry_fixed_size = 1 + 17;
// No deflate stream expands by more than this factor (plus the zlib wrapper).
constexpr std::uint64_t max_deflate_expansion = 1032;

// The integer division shows the ceiling in whole MiB and drops any remainder.
Error table_too_large() {
  return Error::parsing("Failed to decompress file table: the table inflates to more than " +
                        std::to_string(grf_max_table_size / (1024 * 1024)) + " MiB");
}

// Shared by a negative file count, a record with no terminator, and a first record cut short.
Error table_invalid() {
  return Error::parsing("Failed to parse file table");
}

}  // namespace

Result<GrfArchive> GrfArchive::open(const std::filesystem::path& path) {
  auto file = File::open_read(path);
  if (!file) return fail(file.error());
  GrfArchive archive(std::move(*file));

  // read_exact_at fails on a file shorter than the header, so every field below is present.
  std::array<std::uint8_t, grf_header_size> header;
  if (auto read = archive.file_.read_exact_at(0, header); !read) return fail(read.error());
  if (std::memcmp(header.data(), grf_magic.data(), grf_magic.size()) != 0) {
    return fail(Error::parsing("Failed to parse archive (header)"));
  }
  // Stored relative to the end of the header; read_table adds grf_header_size back.
  archive.table_offset_ = load_u32le(&header[30]);
  archive.seed_ = load_u32le(&header[34]);
  // The unsigned subtraction can wrap, and the cast then gives a negative count: a stored value of
  // 5 with seed 0 gives 0xFFFFFFFE, which is -2. parse_entries_200 rejects a negative count.
  archive.file_count_ = static_cast<std::int32_t>(load_u32le(&header[38]) - archive.seed_ - 7);
  archive.version_minor_ = header[42];
  archive.version_major_ = header[43];

  // Versions 1.1 to 1.3 open with no entries and a note rather than failing.
  if (archive.version_major_ == 1 && archive.version_minor_ >= 1 && archive.version_minor_ <= 3) {
    archive.unread_table_.push_back("the table of a version 1." +
                                    std::to_string(archive.version_minor_) +
                                    " archive is not read");
    return archive;
  }
  if (archive.version_major_ != 2) return fail(Error::parsing("Unsupported archive version"));
  if (auto table = archive.read_table(); !table) return fail(table.error());
  return archive;
}

Result<void> GrfArchive::read_table() {
  // The table begins with two u32 sizes, compressed and then unpacked, followed by the stream.
  std::uint64_t table_position = std::uint64_t{table_offset_} + grf_header_size;
  std::array<std::uint8_t, 8> sizes;
  if (auto read = file_.read_exact_at(table_position, sizes); !read) return fail(read.error());
  table_size_compressed_ = load_u32le(&sizes[0]);
  table_size_ = load_u32le(&sizes[4]);
  // A compressed size of 0 means there is no stream, so the archive opens with no entries.
  if (table_size_compressed_ == 0) {
    if (file_count_ != 0) {
      unread_table_.push_back("the header counts " + std::to_string(file_count_) +
                              " files, but the table has no stream");
    }
    return {};
  }

  // read_up_to returns fewer bytes when the file ends early, and inflation then works on what was
  // read.
  auto stored = file_.read_up_to(table_position + sizes.size(), table_size_compressed_);
  if (!stored) return fail(stored.error());
  // The declared size is only a hint: the ceiling, and what the stored bytes can expand
  // to, bound the memory a crafted stream can claim.
  std::uint64_t limit =
      std::min<std::uint64_t>(grf_max_table_size, stored->size() * max_deflate_expansion + 64);
  // For example, 1000 stored bytes give a limit of 1,032,064 bytes, or grf_max_table_size if that
  // is smaller. table_size_ is passed only as a hint.
  auto table = inflate_stream(*stored, limit, table_size_);
  if (table_size_ == 0) {
    // Such a table opens with no entries. An empty archive's table is a stream of no
    // bytes; any other is a table this reader leaves unread.
    if (!table) {
      unread_table_.push_back(
          "the table's unpacked size is declared 0 and its stream does not "
          "inflate: " +
          table.error());
    } else if (!table->data.empty()) {
      unread_table_.push_back("the table's unpacked size is declared 0, but its stream holds " +
                              std::to_string(table->data.size()) + " bytes");
    }
    return {};
  }
  if (!table) return fail(Error::parsing("Failed to decompress file table: " + table.error()));
  if (table->exceeded_limit) return fail(table_too_large());
  // Stored bytes left over after the stream ends are noted, not rejected.
  if (table->input_used < stored->size()) {
    unread_table_.push_back(std::to_string(stored->size() - table->input_used) +
                            " stored bytes follow the table's stream");
  }
  table_ = std::move(table->data);
  if (auto parsed = parse_entries_200(); !parsed) return parsed;
  // Fewer records than the header counts leaves table bytes unparsed, and these are noted.
  if (records_end_ < table_.size()) {
    unread_table_.push_back(std::to_string(table_.size() - records_end_) +
                            " bytes of the table follow the " + std::to_string(records_) +
                            " records read (the header counts " + std::to_string(file_count_) +
                            " files)");
  }
  return {};
}

std::string_view GrfArchive::name_of(Slot slot) const {
  // The position is stored plus one, so a slot value of 0 never names a record. For example, the
  // record at position 0 has slot 1.
  std::uint32_t position = (slot & ~decoded_flag) - 1;
  if (slot & decoded_flag) {
    // decoded_names_ is in ascending position order because parse_entries_200 appends as pos
    // grows, so a binary search finds the decoded name.
    auto it =
        std::lower_bound(decoded_names_.begin(), decoded_names_.end(), position,
                         [](const auto& decoded, std::uint32_t p) { return decoded.first < p; });
    return decoded_text_.data() + it->second;  // zero-terminated
  }
  return reinterpret_cast<const char*>(&table_[position]);  // zero-terminated
}

GrfFileEntry GrfArchive::entry_of(Slot slot) const {
  // The fields follow the stored name's terminator: sizes at +0, +4 and +8, flags at +12, and the
  // offset at +13. The offset is stored relative to the end of the header.
  const auto* raw = reinterpret_cast<const char*>(&table_[(slot & ~decoded_flag) - 1]);
  std::string_view stored(raw);
  const auto* fields = reinterpret_cast<const std::uint8_t*>(raw + stored.size() + 1);
  return {
      .relative_path = slot & decoded_flag ? name_of(slot) : stored,
      .size_compressed = load_u32le(fields),
      .size_compressed_aligned = load_u32le(fields + 4),
      .size = load_u32le(fields + 8),
      .offset = load_u32le(fields + 13) + grf_header_size,
      .flags = fields[12],
  };
}

std::pair<std::size_t, std::uint8_t> GrfArchive::find_slot(std::string_view name) const {
  std::uint64_t hash = seeded_hash(name);
  // Forcing the low bit on makes every tag nonzero, so 0 can mark an empty slot.
  auto tag = static_cast<std::uint8_t>(hash | 1);
  // The hash's high half, scaled to the index's size: no division, any size.
  std::size_t i = (hash >> 32) * tags_.size() >> 32;
  // Linear probing ends because the index always has more slots than records inserted, so an empty
  // slot exists.
  while (tags_[i] != 0 && (tags_[i] != tag || name_of(index_[i]) != name)) {
    if (++i == tags_.size()) i = 0;
  }
  return {i, tag};
}

// Indexes at most file_count entries. An entry without a terminator makes the whole
// table invalid; one cut short after the first entry ends the table quietly.
Result<void> GrfArchive::parse_entries_200() {
  // With no count, tags_ stays empty, and get_entry checks for that before probing.
  if (file_count_ == 0) return {};
  // A negative count is not "no entries": trusting it would make an updater treat a
  // full archive as empty and write over its files.
  if (file_count_ < 0) return fail(table_invalid());
  // Each record takes at least entry_fixed_size bytes, which also bounds the count. Half again
  // plus one slot keeps probing short: 10 records get 16 slots.
  std::size_t most = std::min<std::size_t>(file_count_, table_.size() / entry_fixed_size);
  tags_.assign(most + most / 2 + 1, 0);
  index_ = std::make_unique_for_overwrite<Slot[]>(tags_.size());

  std::size_t pos = 0;
  std::size_t records = 0;
  for (std::int32_t parsed = 0; parsed < file_count_; ++parsed) {
    const std::uint8_t* begin = table_.data() + pos;
    std::size_t remaining = table_.size() - pos;
    auto* zero = static_cast<const std::uint8_t*>(std::memchr(begin, 0, remaining));
    // A name without a terminator makes the whole table invalid.
    if (!zero) return fail(table_invalid());
    std::size_t name_length = static_cast<std::size_t>(zero - begin);
    // Too few bytes for the fixed fields after the name ends parsing quietly after the first
    // record, and fails on the first.
    if (remaining - name_length < entry_fixed_size) {
      if (parsed > 0) break;
      return fail(table_invalid());
    }
    std::string_view name(reinterpret_cast<const char*>(begin), name_length);
    Slot slot = static_cast<Slot>(pos + 1);
    // Non-ASCII names are indexed by their decoded, zero-terminated copy, keyed by the record
    // position so name_of can find it.
    if (!is_ascii(name)) {
      auto start = static_cast<std::uint32_t>(decoded_text_.size());
      append_from_win_1252(decoded_text_, name);
      std::size_t length = decoded_text_.size() - start;
      decoded_text_.push_back('\0');
      name = std::string_view(decoded_text_).substr(start, length);
      decoded_names_.emplace_back(static_cast<std::uint32_t>(pos), start);
      slot |= decoded_flag;
    }
    auto [place, tag] = find_slot(name);
    // A name already present is counted once and listed as repeated.
    if (tags_[place] == 0) {
      ++entry_count_;
    } else {
      names_listed_again_.emplace_back(name);
    }
    index_[place] = slot;  // the later of two entries wins
    tags_[place] = tag;
    pos += name_length + entry_fixed_size;
    ++records;
  }
  records_end_ = pos;
  records_ = records;
  // Sorting and deduplicating lists a name that appears three times only once.
  std::sort(names_listed_again_.begin(), names_listed_again_.end());
  names_listed_again_.erase(std::unique(names_listed_again_.begin(), names_listed_again_.end()),
                            names_listed_again_.end());
  // This is true only when no record was overwritten. Walking the table then visits each entry
  // once; otherwise the cursors walk the hash slots.
  in_table_order_ = records == entry_count_;
  return {};
}

std::size_t GrfArchive::first_taken_slot(std::size_t from) const noexcept {
  while (from != tags_.size() && tags_[from] == 0) ++from;
  return from;
}

std::size_t GrfArchive::first_cursor() const noexcept {
  // A cursor is a record's byte position in table order and a slot index otherwise.
  return in_table_order_ ? 0 : first_taken_slot(0);
}

std::size_t GrfArchive::next_cursor(std::size_t cursor) const noexcept {
  if (!in_table_order_) return first_taken_slot(cursor + 1);
  // Uses the stored name's length, not the decoded one, to step to the next record.
  return cursor + std::strlen(reinterpret_cast<const char*>(&table_[cursor])) + entry_fixed_size;
}

std::size_t GrfArchive::end_cursor() const noexcept {
  return in_table_order_ ? records_end_ : tags_.size();
}

GrfFileEntry GrfArchive::entry_at(std::size_t cursor) const {
  if (!in_table_order_) return entry_of(index_[cursor]);
  Slot slot = static_cast<Slot>(cursor + 1);
  // Repeats the ASCII test from parsing so the slot matches the one indexed.
  if (!is_ascii(reinterpret_cast<const char*>(&table_[cursor]))) slot |= decoded_flag;
  return entry_of(slot);
}

std::optional<GrfFileEntry> GrfArchive::get_entry(std::string_view name) const {
  // With an empty index, find_slot would compute slot 0 of an empty array.
  if (tags_.empty()) return std::nullopt;
  std::size_t slot = find_slot(name).first;
  if (tags_[slot] == 0) return std::nullopt;
  return entry_of(index_[slot]);
}

Result<std::vector<std::uint8_t>> GrfArchive::read_stored_content(std::string_view name) const {
  auto entry = get_entry(name);
  if (!entry) return fail(Error::entry_not_found());
  // An entry with size 0 returns no bytes without reading the file.
  if (entry->size == 0) return std::vector<std::uint8_t>{};
  // Reads the aligned compressed size, or fewer bytes where the file ends early.
  return file_.read_up_to(entry->offset, entry->size_compressed_aligned);
}

}  // namespace kolvex
