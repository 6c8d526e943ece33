// THOR reading; the layout is drawn in kolvex/thor/reader.hpp. Signed fields are
// valid from 0 to 2^31 - 1; a negative one makes the archive unreadable rather than
// being reinterpreted as a huge unsigned value.

#include "kolvex/thor/reader.hpp"

#include <algorithm>

#include "io/byte_reader.hpp"
#include "kolvex/utf8.hpp"
#include "kolvex/win1252.hpp"
#include "kolvex/zlib.hpp"
#include "thor/layout.hpp"

namespace kolvex {
namespace {

using namespace thor_layout;

// The longest header (32 + 255) and single-file block (10 + 255) fit in this.
constexpr std::uint64_t header_probe_size = 561;
// A decompressed table beyond this is refused rather than held in memory: a real
// table of a million entries with long names stays well below it.
constexpr std::size_t max_table_size = std::size_t{1} << 30;
// Entries up to this size are inflated whole, by the faster decoder; larger ones are
// streamed in pieces of `read_piece` stored bytes, so memory stays bounded.
constexpr std::uint64_t whole_entry_limit = std::uint64_t{8} << 20;
constexpr std::uint64_t read_piece = std::uint64_t{1} << 20;

// Fixed parsing errors, one for each stage of reading, so a caller can see where the layout broke.
Error header_error() {
  return Error::parsing("Failed to parse THOR header");
}
Error table_error() {
  return Error::parsing("Failed to parse THOR file table");
}
Error entry_error() {
  return Error::parsing("Failed to parse THOR file entry");
}
Error entries_error() {
  return Error::parsing("Failed to parse THOR file entries");
}

// Views the bytes as characters without copying, so the view is valid only as long as the bytes
// are.
std::string_view as_chars(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// Reads only the first header_probe_size bytes up front. The single-file block or the table
// descriptor is then parsed from what remains of that probe after the header.
Result<ThorArchive> ThorArchive::open(const std::filesystem::path& path) {
  auto file = File::open_read(path);
  if (!file) return fail(file.error());
  auto head = file->read_up_to(0, header_probe_size);
  if (!head) return fail(head.error());

  ByteReader reader(*head);
  auto magic_bytes = reader.bytes(magic.size());
  auto merge = reader.u8();
  auto file_count = reader.u32();
  auto mode = reader.u16();
  auto name_length = reader.u8();
  // The magic must match exactly, and a file too short for the magic or the name length fails
  // here.
  if (!magic_bytes || !name_length || as_chars(*magic_bytes) != magic) return fail(header_error());
  auto target = reader.bytes(*name_length);
  // The target name must be valid UTF-8, unlike entry names, which are decoded from Windows-1252.
  if (!target || !is_utf8(as_chars(*target))) return fail(header_error());
  if (*mode != static_cast<std::uint16_t>(ThorMode::SingleFile) &&
      *mode != static_cast<std::uint16_t>(ThorMode::MultipleFiles)) {
    return fail(Error::parsing("Invalid THOR header mode"));
  }

  ThorArchive archive;
  // Only the value 1 turns merging on; any other byte means off.
  archive.use_grf_merging_ = *merge == 1;
  archive.file_count_ = *file_count;
  archive.mode_ = static_cast<ThorMode>(*mode);
  archive.target_grf_name_ = as_chars(*target);
  archive.file_ = std::move(*file);
  // The size is taken once here and bounds every later read of entry data.
  auto file_size = archive.file_.size();
  if (!file_size) return fail(file_size.error());
  archive.file_size_ = *file_size;
  // A 10-byte target name gives a header of 32 + 10 = 42 bytes.
  std::uint64_t header_size = fixed_header_size + *name_length;
  auto parsed = archive.mode_ == ThorMode::SingleFile
                    ? archive.parse_single_file_entry(reader.rest(), header_size)
                    : archive.read_file_table(reader.rest(), header_size);
  if (!parsed) return fail(parsed.error());
  return archive;
}

// The block follows the header: one uninterpreted byte, the stored and inflated sizes, then the
// name. The data starts right after the block, so with an 8-byte name the offset is header_size +
// 1 + 4 + 4 + 1 + 8 = header_size + 18.
Result<void> ThorArchive::parse_single_file_entry(std::span<const std::uint8_t> block,
                                                  std::uint64_t header_size) {
  if (block.empty()) return fail(table_error());
  ByteReader reader(block);
  reader.u8();  // not interpreted
  auto size_compressed = reader.i32();
  auto size = reader.i32();
  auto name_length = reader.u8();
  if (!name_length) return fail(entry_error());
  auto name = reader.bytes(*name_length);
  // Negative sizes are refused rather than cast to unsigned.
  if (!name || *size_compressed < 0 || *size < 0) return fail(entry_error());
  auto decoded = string_from_win_1252(*name);
  if (!decoded) return fail(entry_error());

  ThorFileEntry entry{
      .relative_path = *decoded,
      .size_compressed = static_cast<std::uint64_t>(*size_compressed),
      .size = static_cast<std::uint64_t>(*size),
      .offset = header_size + reader.position(),
  };
  entries_.emplace(std::move(*decoded), std::move(entry));
  return {};
}

// The table must start after both the header and its own descriptor, so with a 42-byte header any
// offset below 50 is refused.
Result<void> ThorArchive::read_file_table(std::span<const std::uint8_t> descriptor,
                                          std::uint64_t header_size) {
  ByteReader reader(descriptor);
  auto table_size = reader.i32();
  auto table_offset = reader.i32();
  if (!table_offset) return fail(table_error());
  if (*table_offset < 0 ||
      static_cast<std::uint64_t>(*table_offset) < header_size + table_descriptor_size) {
    return fail(Error::parsing("Invalid THOR file table offset"));
  }
  if (*table_size < 0) return fail(table_error());

  // At most table_size bytes are read from the table offset.
  auto stored = file_.read_up_to(static_cast<std::uint64_t>(*table_offset),
                                 static_cast<std::uint64_t>(*table_size));
  if (!stored) return fail(stored.error());
  // Inflation stops at max_table_size, and going past it is a table error; a failure of the
  // decoder itself is reported as an I/O error.
  auto table = inflate_stream(*stored, max_table_size);
  if (!table) return fail(Error::io(table.error()));
  if (table->exceeded_limit) return fail(table_error());
  // An empty table is a valid archive with no entries.
  if (table->data.empty()) return {};
  return parse_multiple_files_entries(table->data);
}

// The first entry must be whole. A later entry whose name runs past the end spoils
// the table; one whose flags or data are cut off ends it quietly, keeping what came
// before.
Result<void> ThorArchive::parse_multiple_files_entries(std::span<const std::uint8_t> table) {
  ByteReader reader(table);
  for (bool first = true; reader.remaining() > 0; first = false) {
    // The loop runs only while bytes remain, so the length byte is present.
    auto name_length = reader.u8();
    auto name = reader.bytes(*name_length);
    if (!name) return fail(entries_error());
    auto flags = reader.u8();
    if (!flags) return first ? fail(entries_error()) : Result<void>{};

    // A removed entry carries only its name and flags; its offset and sizes are not read.
    ThorFileEntry entry{.is_removed = (*flags & 1) != 0};
    if (!entry.is_removed) {
      auto offset = reader.u32();
      auto size_compressed = reader.i32();
      auto size = reader.i32();
      if (!size) return first ? fail(entries_error()) : Result<void>{};
      if (*size_compressed < 0 || *size < 0) return fail(entries_error());
      // The offset is not checked here; check_in_file bounds it when the entry's data is read.
      entry.offset = *offset;
      entry.size_compressed = static_cast<std::uint64_t>(*size_compressed);
      entry.size = static_cast<std::uint64_t>(*size);
    }
    auto decoded = string_from_win_1252(*name);
    if (!decoded) return first ? fail(entries_error()) : Result<void>{};
    entry.relative_path = *decoded;
    // A name listed twice keeps its later entry.
    entries_.insert_or_assign(std::move(*decoded), std::move(entry));
  }
  return {};
}

const ThorFileEntry* ThorArchive::get_entry(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

// Pointers into the archive's own map, valid while the archive lives, in the map's order.
std::vector<const ThorFileEntry*> ThorArchive::entries() const {
  std::vector<const ThorFileEntry*> out;
  out.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) out.push_back(&entry);
  return out;
}

Result<const ThorFileEntry*> ThorArchive::lookup(std::string_view name) const {
  auto entry = get_entry(name);
  if (!entry) return fail(Error::entry_not_found());
  return entry;
}

// The archive is not expected to change while it is open, so its size at opening
// bounds every read and no read needs to ask the system for it again.
// A patch cut short (a download that ended early) lacks the last entries' bytes: such
// an entry must never pass as its first bytes.
Result<void> ThorArchive::check_in_file(const ThorFileEntry& entry) const {
  // Written so that nothing overflows: the offset is checked first, then the size against what is
  // left. With file_size_ 1000, offset 900 and size_compressed 200, the test 200 > 100 fails the
  // entry.
  if (entry.offset > file_size_ || entry.size_compressed > file_size_ - entry.offset) {
    return fail(Error::io("the entry's data lies past the end of the file"));
  }
  return {};
}

Result<std::vector<std::uint8_t>> ThorArchive::read_stored(const ThorFileEntry& entry) const {
  // An entry with no stored bytes causes no read, so it passes even when its offset is past the
  // end.
  if (entry.size_compressed == 0) return std::vector<std::uint8_t>{};
  if (auto inside = check_in_file(entry); !inside) return fail(inside.error());
  std::vector<std::uint8_t> stored(entry.size_compressed);
  if (auto read = file_.read_exact_at(entry.offset, stored); !read) return fail(read.error());
  return stored;
}

Result<std::vector<std::uint8_t>> ThorArchive::inflate_entry(const ThorFileEntry& entry) const {
  if (entry.size_compressed == 0) return std::vector<std::uint8_t>{};
  auto stored = read_stored(entry);
  if (!stored) return fail(stored.error());
  // inflate_sized checks the output against entry.size. A length mismatch becomes a parsing error,
  // and any other decoder failure becomes an I/O error.
  auto content = inflate_sized(*stored, entry.size);
  if (content) return std::move(*content);
  if (content.error().size_mismatch) {
    return fail(Error::parsing("Decompressed content is not as expected"));
  }
  return fail(Error::io(content.error().message));
}

Result<void> ThorArchive::stream_entry(
    const ThorFileEntry& entry,
    const std::function<Result<void>(std::span<const std::uint8_t>)>& sink) const {
  if (entry.size_compressed == 0) return {};
  // Small entries take the whole-buffer path. A large value in either size field switches to
  // streaming, which checks the bounds itself before the first read.
  if (entry.size_compressed <= whole_entry_limit && entry.size <= whole_entry_limit) {
    auto content = inflate_entry(entry);
    if (!content) return fail(content.error());
    return sink(*content);
  }
  if (auto inside = check_in_file(entry); !inside) return fail(inside.error());
  StreamingInflater inflater(entry.size);
  // The buffer is the smaller of one piece and the whole stored size.
  std::vector<std::uint8_t> buffer(std::min<std::uint64_t>(entry.size_compressed, read_piece));
  std::optional<Error> sink_error;
  // Records the sink's own error so that inflate_failure reports it ahead of any decoder message.
  auto to_sink = [&](std::span<const std::uint8_t> piece) {
    auto taken = sink(piece);
    if (!taken) sink_error = taken.error();
    return taken.has_value();
  };
  auto inflate_failure = [&](const SizedInflateFailure& failure) {
    if (sink_error) return *sink_error;
    if (failure.size_mismatch) return Error::parsing("Decompressed content is not as expected");
    return Error::io(failure.message);
  };
  // Reads the stored data in pieces. For example, 2.5 MiB stored gives pieces of 1, 1 and 0.5 MiB
  // at the offset, the offset + 1 MiB and the offset + 2 MiB.
  for (std::uint64_t done = 0; done < entry.size_compressed;) {
    auto piece = std::span(buffer).first(static_cast<std::size_t>(
        std::min<std::uint64_t>(buffer.size(), entry.size_compressed - done)));
    if (auto read = file_.read_exact_at(entry.offset + done, piece); !read) return read;
    if (auto fed = inflater.feed(piece, to_sink); !fed) return fail(inflate_failure(fed.error()));
    done += piece.size();
  }
  // Called after every piece has been fed, so a failure found only at the end still fails the
  // stream.
  if (auto finished = inflater.finish(); !finished) return fail(inflate_failure(finished.error()));
  return {};
}

Result<void> ThorArchive::check_entry(std::string_view name) const {
  auto entry = lookup(name);
  if (!entry) return fail(entry.error());
  // stream_entry would succeed with no output here, so a missing stored body for a non-empty entry
  // is caught before it.
  if ((*entry)->size_compressed == 0 && (*entry)->size != 0) {
    return fail(Error::parsing("Decompressed content is not as expected"));
  }
  // A sink that drops every piece, so the entry is fully inflated and checked without keeping its
  // content.
  return stream_entry(**entry, [](std::span<const std::uint8_t>) -> Result<void> { return {}; });
}

Result<void> ThorArchive::extract_to(std::string_view name, File& destination) const {
  auto entry = lookup(name);
  if (!entry) return fail(entry.error());
  std::uint64_t position = 0;
  // Pieces arrive in order and are written back to back from the start of destination.
  return stream_entry(**entry, [&](std::span<const std::uint8_t> piece) -> Result<void> {
    auto written = destination.write_all_at(position, piece);
    position += piece.size();
    return written;
  });
}

Result<std::vector<std::uint8_t>> ThorArchive::read_file_content(std::string_view name) const {
  auto entry = lookup(name);
  if (!entry) return fail(entry.error());
  // Holds the whole inflated content in memory, whatever its size.
  return inflate_entry(**entry);
}

Result<void> ThorArchive::extract_file(std::string_view name,
                                       const std::filesystem::path& destination) const {
  // Looks the name up before creating the destination, so a missing entry leaves no empty file
  // behind.
  if (!lookup(name)) return fail(Error::entry_not_found());
  auto out = File::create(destination);
  if (!out) return fail(out.error());
  return extract_to(name, *out);
}

Result<std::vector<std::uint8_t>> ThorArchive::read_stored_content(std::string_view name) const {
  auto entry = lookup(name);
  if (!entry) return fail(entry.error());
  // Returns the compressed bytes as stored, not inflated.
  return read_stored(**entry);
}

}  // namespace kolvex
