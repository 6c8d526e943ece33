// `kolvex thor diff OLD NEW PATCH`: the patch between two versions of a GRF archive.

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "entry_runs.hpp"
#include "kolvex/grf/reader.hpp"
#include "kolvex/thor/reader.hpp"
#include "kolvex/thor/writer.hpp"
#include "kolvex/zlib.hpp"
#include "report.hpp"
#include "thor_diff.hpp"

namespace kolvex::tool {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Failure = std::unexpected<std::string>;

// One side of the comparison: the archive, its file's size, and a window of it read
// at once for a run of entries.
struct Side {
  std::filesystem::path path;
  GrfArchive archive;
  std::uint64_t file_size = 0;
  ReadBuffer window_memory;
  std::span<const std::uint8_t> window;
  std::uint64_t window_begin = 0;
  ReadBuffer single;  // an entry outside the window

  std::string where(std::string_view name) const {
    return path.string() + ": entry " + quoted(name) + ": ";
  }

  // A region past the end of the file is an error here, where the reader would give
  // fewer bytes, so that a damaged archive is never diffed.
  std::expected<void, std::string> check_region(const GrfFileEntry& entry) const {
    if (entry.offset <= file_size && entry.size_compressed_aligned <= file_size - entry.offset) {
      return {};
    }
    return Failure(where(entry.relative_path) + "stored bytes run past the end of the file");
  }

  // Reads [begin, end), which lies in the file, as the window.
  std::expected<void, std::string> load(std::uint64_t begin, std::uint64_t end) {
    auto memory = window_memory.take(end - begin);
    window = {};  // until it holds what it says
    auto read = archive.file().read_exact_at(begin, memory);
    if (!read) return Failure(path.string() + ": " + read.error().display());
    window = memory;
    window_begin = begin;
    return {};
  }

  // The entry's stored bytes as an archive update copies them: none for empty content,
  // otherwise its whole region, from the window when it lies there.
  std::expected<std::span<const std::uint8_t>, std::string> stored(const GrfFileEntry& entry) {
    if (auto checked = check_region(entry); !checked) return Failure(checked.error());
    std::uint64_t length = entry.size == 0 ? 0 : entry.size_compressed_aligned;
    if (entry.offset >= window_begin && entry.offset + length <= window_begin + window.size()) {
      return window.subspan(entry.offset - window_begin, length);
    }
    auto memory = single.take(length);
    auto read = archive.file().read_exact_at(entry.offset, memory);
    if (!read) return Failure(where(entry.relative_path) + read.error().display());
    return std::span<const std::uint8_t>(memory);
  }
};

std::expected<Side, std::string> open_side(const std::filesystem::path& path) {
  auto archive = GrfArchive::open(path);
  if (!archive) return Failure(path.string() + ": " + archive.error().display());
  auto size = archive->file().size();
  if (!size) return Failure(path.string() + ": " + size.error().display());
  return Side{path, std::move(*archive), *size};
}

// The content of a stream whose content must be `size` bytes, or nothing.
std::optional<Bytes> content_of(std::span<const std::uint8_t> stored, std::uint64_t size) {
  if (stored.empty()) return size == 0 ? std::optional<Bytes>(Bytes{}) : std::nullopt;
  auto content = inflate_sized(stored, size);
  if (!content) return std::nullopt;
  return std::move(*content);
}

// The launcher never installs an entry of this name, so a patch cannot change it.
std::expected<void, std::string> refuse_integrity_name(std::string_view name) {
  if (name != integrity_file_name) return {};
  return Failure(quoted(name) + " cannot be changed by a patch: the launcher never installs it");
}

// Adds `entry` of NEW to the patch when its content differs from OLD's or OLD lacks it.
std::expected<void, std::string> diff_entry(Side& old, Side& next, const GrfFileEntry& entry,
                                            ThorWriter& writer) {
  auto stored = next.stored(entry);
  if (!stored) return Failure(stored.error());
  auto old_entry = old.archive.get_entry(entry.relative_path);
  bool same_size = old_entry && old_entry->size == entry.size;
  std::span<const std::uint8_t> old_stored;
  if (same_size) {
    auto read = old.stored(*old_entry);
    if (!read) return Failure(read.error());
    old_stored = *read;
    // Nearly every entry ends here: the comparison is most of the work.
    bool same_bytes =
        old_stored.size() == stored->size() &&
        (stored->empty() || std::memcmp(old_stored.data(), stored->data(), stored->size()) == 0);
    if (same_bytes) return {};
  }
  // Carried or compared by content: NEW's entry must be sound either way, since a
  // patch that carries a broken stream breaks every client it reaches.
  auto content = content_of(*stored, entry.size);
  if (!content) {
    return Failure(next.where(entry.relative_path) +
                   "stored bytes do not inflate to its declared size");
  }
  // The same content stored with other settings needs no update.
  if (same_size && content_of(old_stored, entry.size) == content) return {};
  if (auto refused = refuse_integrity_name(entry.relative_path); !refused) return refused;
  auto added = writer.add_stored_file(entry.relative_path, *stored, entry.size, crc32(*content));
  if (!added) return Failure(quoted(entry.relative_path) + ": " + added.error().display());
  return {};
}

// Reads the regions of OLD's entries of the same names as one window when they lie
// close together, as they do between two versions of one archive; otherwise each is
// read on its own.
std::expected<void, std::string> load_old_run(Side& old, const std::vector<GrfFileEntry>& entries,
                                              const EntryRun& run) {
  std::uint64_t begin = UINT64_MAX;
  std::uint64_t end = 0;
  for (auto i = run.first; i < run.last; ++i) {
    auto entry = old.archive.get_entry(entries[i].relative_path);
    if (!entry || entry->size_compressed_aligned == 0 || !old.check_region(*entry)) continue;
    begin = std::min(begin, entry->offset);
    end = std::max(end, region_end(*entry));
  }
  if (begin >= end || end - begin > 2 * (run.end - run.begin) + max_run_gap) return {};
  return old.load(begin, end);
}

}  // namespace

std::expected<void, std::string> diff_archives(const DiffOptions& options,
                                               const std::filesystem::path& work) {
  auto old_side = open_side(options.old_path);
  if (!old_side) return Failure(old_side.error());
  auto new_side = open_side(options.new_path);
  if (!new_side) return Failure(new_side.error());

  std::vector<std::string_view> removals;
  for (const GrfFileEntry& entry : old_side->archive.entries()) {
    if (!new_side->archive.get_entry(entry.relative_path)) removals.push_back(entry.relative_path);
  }
  std::sort(removals.begin(), removals.end());
  // In the order of their data, so that NEW is read front to back.
  std::vector<GrfFileEntry> entries(new_side->archive.entries().begin(),
                                    new_side->archive.entries().end());
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.offset < b.offset; });
  for (const GrfFileEntry& entry : entries) {
    if (auto checked = new_side->check_region(entry); !checked) return checked;
  }

  auto target = options.target.empty() ? options.new_path.filename().string() : options.target;
  auto writer = ThorWriter::create(
      work,
      {.use_grf_merging = true, .target_grf_name = target, .integrity_list = options.integrity});
  if (!writer) return Failure(work.string() + ": " + writer.error().display());

  for (auto name : removals) {
    if (auto refused = refuse_integrity_name(name); !refused) return refused;
    if (auto added = writer->add_removal(name); !added) {
      return Failure(quoted(name) + ": " + added.error().display());
    }
  }
  for (const EntryRun& run : runs_of(entries)) {
    if (auto loaded = new_side->load(run.begin, run.end); !loaded) return loaded;
    if (auto loaded = load_old_run(*old_side, entries, run); !loaded) return loaded;
    for (auto i = run.first; i < run.last; ++i) {
      auto compared = diff_entry(*old_side, *new_side, entries[i], *writer);
      if (!compared) return compared;
    }
  }
  if (auto finished = writer->finish(); !finished) {
    return Failure(work.string() + ": " + finished.error().display());
  }
  return {};
}

}  // namespace kolvex::tool
