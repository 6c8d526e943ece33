// The checks of `kolvex grf check`: the regions of the entries in one pass over them
// in the order of their offsets, then their streams, read in runs of neighbouring
// entries and inflated by several threads.

#include "grf_check.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>

#include "entry_runs.hpp"
#include "kolvex/grf/reader.hpp"
#include "kolvex/zlib.hpp"

namespace kolvex::tool {
namespace {

using Failure = std::unexpected<std::string>;

// No deflate stream expands by more than this factor (plus the zlib wrapper).
constexpr std::uint64_t max_expansion = 1032;

// The region faults; `streams` gets the entries whose stored bytes lie in the file.
std::vector<GrfFault> check_regions(const GrfArchive& archive, std::uint64_t file_size,
                                    std::vector<GrfFileEntry>& entries,
                                    std::vector<GrfFileEntry>& streams) {
  std::vector<GrfFault> faults;
  // Empty regions first at an equal offset: they overlap nothing. Names break ties, so
  // that the same archive always gives the same report.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return std::tie(a.offset, a.size_compressed_aligned, a.relative_path) <
           std::tie(b.offset, b.size_compressed_aligned, b.relative_path);
  });
  std::uint64_t table_begin = grf_header_size + archive.table_offset();
  std::uint64_t table_end = table_begin + 8 + archive.table_size_compressed();
  std::string_view furthest_owner;  // the region reaching furthest so far
  std::uint64_t furthest_end = 0;
  for (const GrfFileEntry& entry : entries) {
    auto name = std::string(entry.relative_path);
    auto end = region_end(entry);
    if (end > file_size) {
      faults.push_back({GrfFaultKind::past_end, name,
                        "stored bytes [" + std::to_string(entry.offset) + ", " +
                            std::to_string(end) + ") run past the end of the file (" +
                            std::to_string(file_size) + " bytes)"});
      continue;
    }
    if (entry.size_compressed_aligned == 0) {
      streams.push_back(entry);
      continue;
    }
    if (entry.offset < furthest_end) {
      faults.push_back({GrfFaultKind::overlap, name,
                        "stored bytes overlap those of '" + std::string(furthest_owner) + "'"});
    } else if (entry.offset < table_end && table_begin < end) {
      faults.push_back({GrfFaultKind::overlap, name, "stored bytes overlap the file table"});
    }
    if (end > furthest_end) {
      furthest_end = end;
      furthest_owner = entry.relative_path;
    }
    streams.push_back(entry);
  }
  return faults;
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Checks one entry's stream inside `stored`; a fault, or nothing when it is sound.
std::optional<GrfFault> check_stream(libdeflate_decompressor* decompressor,
                                     std::span<const std::uint8_t> stored,
                                     const GrfFileEntry& entry, ReadBuffer& out) {
  auto fault = [&](GrfFaultKind kind, std::string message) {
    return GrfFault{kind, std::string(entry.relative_path), std::move(message)};
  };
  auto declared = "declared " + std::to_string(entry.size) + " bytes";
  if (stored.empty()) {
    if (entry.size == 0) return std::nullopt;
    return fault(GrfFaultKind::wrong_size, "no stored bytes, " + declared);
  }
  if (entry.size <= stored.size() * max_expansion + 64) {
    auto memory = out.take(entry.size);
    std::size_t in_used = 0;
    std::size_t out_used = 0;
    // The _ex form lets the region's padding follow the end of the stream.
    auto rc = libdeflate_zlib_decompress_ex(decompressor, stored.data(), stored.size(),
                                            memory.data(), entry.size, &in_used, &out_used);
    if (rc == LIBDEFLATE_SUCCESS && out_used == entry.size) return std::nullopt;
    if (rc == LIBDEFLATE_SUCCESS) {
      return fault(GrfFaultKind::wrong_size,
                   "inflates to " + std::to_string(out_used) + " bytes, " + declared);
    }
  }
  // libdeflate tells neither why a stream failed nor whether one that overflows is
  // otherwise sound; the streaming decoder tells both.
  auto classified = inflate_sized(stored, entry.size);
  if (classified) return std::nullopt;
  if (classified.error().size_mismatch) {
    return fault(GrfFaultKind::wrong_size, "inflates to more bytes than " + declared);
  }
  return fault(GrfFaultKind::bad_stream,
               "stored bytes do not inflate: " + classified.error().message);
}

// Checks the streams of `runs`, taken in turn by every worker, and adds their faults.
class StreamChecker {
 public:
  StreamChecker(const File& file, const std::vector<GrfFileEntry>& entries,
                const std::vector<EntryRun>& runs)
      : file_(file), entries_(entries), runs_(runs) {}

  void work() {
    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
        libdeflate_alloc_decompressor());
    ReadBuffer buffer;
    ReadBuffer out;
    std::vector<GrfFault> found;
    for (auto i = next_.fetch_add(1); i < runs_.size(); i = next_.fetch_add(1)) {
      const EntryRun& run = runs_[i];
      auto memory = buffer.take(run.end - run.begin);
      auto read = file_.read_exact_at(run.begin, memory);
      for (auto e = run.first; e < run.last; ++e) {
        const auto& entry = entries_[e];
        std::uint64_t length = entry.size == 0 ? 0 : entry.size_compressed_aligned;
        if (!read) {
          found.push_back({GrfFaultKind::past_end, std::string(entry.relative_path),
                           "stored bytes cannot be read: " + read.error().display()});
          continue;
        }
        auto stored = memory.subspan(entry.offset - run.begin, length);
        if (!decompressor) {
          found.push_back({GrfFaultKind::bad_stream, std::string(entry.relative_path),
                           "no decompressor could be made"});
        } else if (auto fault = check_stream(decompressor.get(), stored, entry, out)) {
          found.push_back(std::move(*fault));
        }
      }
    }
    std::lock_guard lock(mutex_);
    faults_.insert(faults_.end(), std::make_move_iterator(found.begin()),
                   std::make_move_iterator(found.end()));
  }

  std::vector<GrfFault> take_faults() { return std::move(faults_); }

 private:
  const File& file_;
  const std::vector<GrfFileEntry>& entries_;
  const std::vector<EntryRun>& runs_;
  std::atomic<std::size_t> next_ = 0;
  std::mutex mutex_;
  std::vector<GrfFault> faults_;
};

// Runs `checker` on `threads` threads, the calling one among them. A thread the
// system refuses only leaves more work to the others.
void run_workers(StreamChecker& checker, unsigned threads) {
  std::vector<std::jthread> helpers;
  for (unsigned i = 1; i < threads; ++i) {
    try {
      helpers.emplace_back([&checker] { checker.work(); });
    } catch (const std::system_error&) {
      break;
    }
  }
  checker.work();
}

}  // namespace

std::string_view fault_kind_name(GrfFaultKind kind) {
  switch (kind) {
    case GrfFaultKind::table: return "table";
    case GrfFaultKind::duplicate: return "duplicate";
    case GrfFaultKind::flags: return "flags";
    case GrfFaultKind::overlap: return "overlap";
    case GrfFaultKind::past_end: return "past_end";
    case GrfFaultKind::bad_stream: return "bad_stream";
    case GrfFaultKind::wrong_size: return "wrong_size";
  }
  return "unknown";
}

std::expected<GrfCheckReport, std::string> check_grf(const std::filesystem::path& path,
                                                     unsigned threads) {
  auto file = File::open_read(path);
  if (!file) return Failure(path.string() + ": " + file.error().display());
  auto file_size = file->size();
  if (!file_size) return Failure(path.string() + ": " + file_size.error().display());
  GrfCheckReport report;
  auto archive = GrfArchive::open(path);
  if (!archive) {
    report.faults.push_back({GrfFaultKind::table, "", archive.error().display()});
    return report;
  }
  std::uint64_t table_end =
      grf_header_size + archive->table_offset() + 8 + archive->table_size_compressed();
  if (archive->version_major() == 2 && table_end > *file_size) {
    // The table's stream ended early enough to read; the file was still cut short.
    report.faults.push_back(
        {GrfFaultKind::table, "",
         "file table runs past the end of the file (" + std::to_string(*file_size) + " bytes)"});
  }
  // What the reader leaves out of the entries is damage too: an update would drop it.
  for (const auto& reason : archive->unread_table()) {
    report.faults.push_back({GrfFaultKind::table, "", reason});
  }
  for (const auto& name : archive->names_listed_again()) {
    report.faults.push_back(
        {GrfFaultKind::duplicate, name, "listed more than once: only the last one is read"});
  }
  std::vector<GrfFileEntry> entries(archive->entries().begin(), archive->entries().end());
  report.entries = entries.size();
  for (const GrfFileEntry& entry : entries) {
    if ((entry.flags & grf_file_flag) == 0 && entry.size_compressed_aligned != 0) {
      char flags[8];
      std::snprintf(flags, sizeof flags, "0x%02X", entry.flags);
      report.faults.push_back({GrfFaultKind::flags, std::string(entry.relative_path),
                               std::string("flags ") + flags + " do not mark a file, yet " +
                                   std::to_string(entry.size_compressed_aligned) +
                                   " stored bytes belong to it"});
    }
  }
  std::vector<GrfFileEntry> streams;
  auto region_faults = check_regions(*archive, *file_size, entries, streams);
  report.faults.insert(report.faults.end(), region_faults.begin(), region_faults.end());

  auto runs = runs_of(streams);
  StreamChecker checker(archive->file(), streams, runs);
  run_workers(checker, std::max(threads, 1u));
  auto stream_faults = checker.take_faults();
  report.faults.insert(report.faults.end(), std::make_move_iterator(stream_faults.begin()),
                       std::make_move_iterator(stream_faults.end()));
  std::stable_sort(report.faults.begin(), report.faults.end(),
                   [](const auto& a, const auto& b) { return a.name < b.name; });
  return report;
}

}  // namespace kolvex::tool
