/*
 * Keeps a three-line record beside the patcher cache and settles it after a crash.
 * write_commit_record writes the patch index in decimal, the archive path's bytes in hex and the
 * archive's state before the update, each ending in '\n'. settle_commit_record reads the record
 * back with a size cap and parses it strictly. If the archive's state now differs from the
 * recorded one and the cache holds nothing or a lower index, it writes the cache with the recorded
 * index. The record is then removed in every case except a failed cache write.
 */
#include "patcher/commit_record.hpp"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/atomic_write.hpp"
#include "base/path_suffix.hpp"
#include "base/read_file.hpp"
#include "install/archive_state.hpp"
#include "patcher/cache.hpp"

namespace ormlyn::patcher {
namespace {

namespace fs = std::filesystem;

// Limit handed to read_regular_file for the record's bytes; the three short lines stay far below
// it.
constexpr std::uint64_t max_record_size = 64 * 1024;

fs::path record_path(const fs::path& cache_path) {
  return with_suffix(cache_path, ".commit");
}

// The archive path's bytes as hex: any bytes a file name may hold, on one line.
std::string to_hex(std::string_view bytes) {
  std::string hex;
  for (unsigned char byte : bytes) hex += fmt::format("{:02x}", byte);
  return hex;
}

// Each pair of characters becomes one byte, so "2f61" gives "/a". An odd length, or a pair that
// from_chars does not consume whole as base-16 digits, gives nullopt.
std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
    if (error != std::errc() || end != hex.data() + i + 2) return std::nullopt;
    bytes += static_cast<char>(value);
  }
  return bytes;
}

// Three lines: the patch index, the archive path in hex, the state before.
std::optional<CommitRecord> parse(std::string_view text) {
  // Every line, the third included, must end in '\n', and nothing may follow the third. So
  // "7\n2f61\nabc\n" parses, while the same text without its final newline does not.
  std::string_view lines[3];
  for (auto& line : lines) {
    auto end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    line = text.substr(0, end);
    text.remove_prefix(end + 1);
  }
  if (!text.empty()) return std::nullopt;
  CommitRecord record;
  auto [end, error] =
      std::from_chars(lines[0].data(), lines[0].data() + lines[0].size(), record.last_patch_index);
  // The whole first line must be digits: "7x" and an empty line both fail.
  if (error != std::errc() || end != lines[0].data() + lines[0].size()) return std::nullopt;
  auto archive = from_hex(lines[1]);
  // An empty archive path or state would make the settling comparison meaningless, so such a
  // record is rejected.
  if (!archive || archive->empty() || lines[2].empty()) return std::nullopt;
  record.archive = *archive;
  record.state_before = lines[2];
  return record;
}

}  // namespace

Result<void> write_commit_record(const fs::path& cache_path, const CommitRecord& record) {
  return write_file_atomically(record_path(cache_path),
                               fmt::format("{}\n{}\n{}\n", record.last_patch_index,
                                           to_hex(record.archive.native()), record.state_before));
}

void remove_commit_record(const fs::path& cache_path) {
  std::error_code ignored;
  fs::remove(record_path(cache_path), ignored);
}

Result<void> settle_commit_record(const fs::path& cache_path) {
  auto bytes = read_regular_file(record_path(cache_path), max_record_size);
  // No record means there is nothing to settle. Other read errors fall through as an unparsable
  // record and are removed below.
  if (!bytes && bytes.error().missing()) return {};
  auto record =
      bytes ? parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()))
            : std::nullopt;
  if (record) {
    auto state = archive_state(record->archive);
    // An archive that cannot be looked at now says nothing about the update.
    bool committed = state && *state != record->state_before;
    auto cache = read_update_cache(cache_path);
    // An unreadable cache counts as not behind and is left untouched. Example: record 12 with
    // cache 10 rewrites the cache to 12; with cache 15 it is kept.
    bool behind = cache && (!*cache || (*cache)->last_patch_index < record->last_patch_index);
    if (committed && behind) {
      if (auto written = write_patcher_cache(cache_path, PatcherCache{record->last_patch_index});
          !written) {
        return written;
      }
    }
  }
  // Also reached for unreadable or unparsable records.
  remove_commit_record(cache_path);
  return {};
}

}  // namespace ormlyn::patcher
