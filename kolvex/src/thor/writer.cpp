/*
 * Writes an archive by streaming each added file's deflated bytes into the file after a reserved
 * header area, while collecting the file table in memory. finish appends the deflated table and
 * only then writes the header at offset 0, which points to the table. With an integrity list
 * enabled, each added name and its CRC-32 are gathered as text and stored as one more entry at
 * finish. Calls go create, then any mix of add_file and add_removal, then finish once.
 */
#include "kolvex/thor/writer.hpp"

#include <cstdio>

#include "kolvex/thor/reader.hpp"
#include "kolvex/utf8.hpp"
#include "kolvex/win1252.hpp"
#include "kolvex/zlib.hpp"
#include "text/plain_text.hpp"
#include "thor/layout.hpp"

namespace kolvex {
namespace {

using namespace thor_layout;

// Appends value as sizeof(T) bytes, least significant first; a uint32_t 0x01020304 becomes 04 03
// 02 01. Signed values come out as their two's complement bytes.
template <class T>
void put_le(std::string& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    out.push_back(static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF));
  }
}

// The Windows-1252 form of `name` with its length byte in front.
Result<std::string> length_prefixed_name(std::string_view name) {
  auto encoded = string_to_win_1252(name);
  if (!encoded) return fail(encoded.error());
  // The length must fit one byte, so a name longer than 255 encoded bytes is refused.
  auto length = narrow<std::uint8_t>(encoded->size());
  if (!length) return fail(length.error());
  return static_cast<char>(*length) + *encoded;
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

// The target name sits in the header behind a one-byte length, so the offset where data begins is
// known before any file is added.
Result<ThorWriter> ThorWriter::create(const std::filesystem::path& path,
                                      ThorWriterOptions options) {
  if (!is_utf8(options.target_grf_name)) return fail(Error::serialization("Encoding failed"));
  auto name_length = narrow<std::uint8_t>(options.target_grf_name.size());
  if (!name_length) return fail(name_length.error());
  auto file = File::create(path);
  if (!file) return fail(file.error());
  // The first entry's compressed bytes are written here; everything before this is filled in by
  // finish.
  auto data_start = fixed_header_size + *name_length + table_descriptor_size;
  return ThorWriter(std::move(*file), std::move(options), data_start);
}

// Each integrity line is the name, '=0x', the CRC-32 of the uncompressed content as eight
// uppercase hex digits, and a line feed, for example 'a.txt=0x0000ABCD'.
Result<void> ThorWriter::add_file(std::string_view name, std::span<const std::uint8_t> content) {
  // A name the integrity list cannot carry back unchanged would make the archive
  // fail its own integrity test; a second "data.integrity" would be shadowed by ours.
  if (options_.integrity_list &&
      (name == integrity_file_name || name.find_first_of("=\n") != std::string_view::npos ||
       text::trim_white_space(name) != name)) {
    return fail(Error::serialization("Name cannot be listed in the integrity file"));
  }
  // The entry is written before its integrity line is appended, so a failed write leaves no line
  // for an absent entry.
  auto added = add_entry(name, content);
  if (!added) return added;
  if (options_.integrity_list) {
    char checksum[16];
    // '=0x', eight digits and a line feed make 12 characters; 16 bytes leave room for the
    // terminator.
    std::snprintf(checksum, sizeof checksum, "=0x%08X\n", crc32(content));
    integrity_text_.append(name).append(checksum);
  }
  return {};
}

// Writes the deflated content at the current end of data. It then records the prefixed name, a 0
// flag byte, the offset, compressed size and size, and advances end_ by the compressed size. The
// table is changed only after the write succeeds.
Result<void> ThorWriter::add_entry(std::string_view name, std::span<const std::uint8_t> content) {
  auto prefixed = length_prefixed_name(name);
  if (!prefixed) return fail(prefixed.error());
  auto stream = deflate_stream(content, options_.compression_level);
  auto offset = narrow<std::uint32_t>(end_);
  auto size_compressed = narrow<std::int32_t>(stream.size());
  auto size = narrow<std::int32_t>(content.size());
  // The table stores the offset as 32 unsigned bits and both sizes as 32 signed bits, so larger
  // values are refused.
  if (!offset || !size_compressed || !size) return fail(Error::try_from_int());
  auto written = file_.write_all_at(end_, stream);
  if (!written) return written;

  table_ += *prefixed;
  table_.push_back('\0');
  put_le(table_, *offset);
  put_le(table_, *size_compressed);
  put_le(table_, *size);
  end_ += stream.size();
  ++file_count_;
  return {};
}

// A removal records only the prefixed name and a flag byte of 1, with no offset or sizes, and is
// not counted in file_count_.
Result<void> ThorWriter::add_removal(std::string_view name) {
  auto prefixed = length_prefixed_name(name);
  if (!prefixed) return fail(prefixed.error());
  table_ += *prefixed;
  table_.push_back('\1');
  return {};
}

// Adds the integrity entry, appends the deflated table after all data, then fills offset 0 with
// the header giving the table's offset and size.
Result<void> ThorWriter::finish() {
  if (options_.integrity_list) {
    auto text = string_to_win_1252(integrity_text_);
    if (!text) return fail(text.error());
    // Goes through add_entry, not add_file, so the reserved name passes and it gets no integrity
    // line of its own.
    auto added = add_entry(integrity_file_name, as_bytes(*text));
    if (!added) return added;
  }
  auto table = deflate_stream(as_bytes(table_), options_.compression_level);
  auto table_offset = narrow<std::int32_t>(end_);
  auto table_size = narrow<std::int32_t>(table.size());
  if (!table_offset || !table_size) return fail(Error::try_from_int());
  auto written = file_.write_all_at(end_, table);
  if (!written) return written;

  // Written last because it holds the file count and the table position, known only now.
  std::string header(magic);
  put_le<std::uint8_t>(header, options_.use_grf_merging ? 1 : 0);
  put_le(header, file_count_);
  put_le(header, static_cast<std::uint16_t>(ThorMode::MultipleFiles));
  // create already checked that this length fits a byte, so the cast keeps it.
  put_le(header, static_cast<std::uint8_t>(options_.target_grf_name.size()));
  header += options_.target_grf_name;
  put_le(header, *table_size);
  put_le(header, *table_offset);
  return file_.write_all_at(0, as_bytes(header));
}

}  // namespace kolvex
