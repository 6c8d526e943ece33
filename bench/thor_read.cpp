// Opens a THOR archive and reads the content of every entry, then inflates the
// same zlib streams (the table and every entry's data, already in memory) with zlib
// alone and with libdeflate alone. Prints the medians and the reader's time as a
// ratio to each baseline.
//
// Usage: bench_thor_read PATCH [ROUNDS]
//        bench_thor_read --make PATCH ENTRIES   (the fixture: files of 64 to 2047 bytes
//                                                 of word-like text)

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "kolvex/file.hpp"
#include "kolvex/thor/reader.hpp"
#include "kolvex/thor/writer.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// One zlib stream held in memory with its inflated size; the size tells each baseline how much
// output to expect for that stream.
struct Stream {
  std::vector<std::uint8_t> stored;
  std::size_t size;  // inflated
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes the vector by value, so sorting leaves the caller's times untouched; with 5 rounds the
// sorted index 2 is the middle one, and with an even count it picks the upper of the two middle
// values.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_thor_read: %s\n", what.c_str());
  std::exit(1);
}

// Every zlib stream the reader inflates: the table first, then each entry's data.
std::vector<Stream> collect_streams(const std::string& path) {
  auto archive = kolvex::ThorArchive::open(path);
  if (!archive) die(archive.error().display());
  if (archive->mode() != kolvex::ThorMode::MultipleFiles) die("needs a multiple-files archive");
  auto file = kolvex::File::open_read(path);
  std::uint8_t descriptor[8];
  // The table descriptor follows the header and the target name: eight bytes read as two
  // little-endian 32-bit words, the first the table's stored size and the second its offset,
  // passed to read_up_to as offset then size.
  auto at = 32 + archive->target_grf_name().size();
  if (!file || !file->read_exact_at(at, descriptor)) die("cannot read the table descriptor");
  auto le32 = [&](int i) {
    return std::uint32_t(descriptor[i]) | std::uint32_t(descriptor[i + 1]) << 8 |
           std::uint32_t(descriptor[i + 2]) << 16 | std::uint32_t(descriptor[i + 3]) << 24;
  };
  auto table = file->read_up_to(le32(4), le32(0));
  if (!table) die("cannot read the table");

  std::vector<Stream> streams;
  z_stream zs{};
  inflateInit(&zs);
  // The table is inflated only to learn its inflated size: the 64 KiB sink is overwritten on every
  // pass, and each pass adds what it produced to table_size.
  std::vector<std::uint8_t> sink(1 << 16);
  std::size_t table_size = 0;
  zs.next_in = table->data();
  zs.avail_in = static_cast<uInt>(table->size());
  // The loop runs while inflate returns Z_OK and stops on Z_STREAM_END; any other return code ends
  // the driver.
  for (int rc = Z_OK; rc == Z_OK;) {
    zs.next_out = sink.data();
    zs.avail_out = static_cast<uInt>(sink.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    table_size += sink.size() - zs.avail_out;
    if (rc != Z_OK && rc != Z_STREAM_END) die("table does not inflate");
  }
  inflateEnd(&zs);
  // The table goes in first, so streams.front() is the table, which the size check after each
  // round relies on.
  streams.push_back({std::move(*table), table_size});

  for (auto entry : archive->entries()) {
    // Entries with no compressed bytes have no stream, so they stay out of both baselines.
    if (entry->size_compressed == 0) continue;
    auto stored = archive->read_stored_content(entry->relative_path);
    if (!stored) die(stored.error().display());
    streams.push_back({std::move(*stored), entry->size});
  }
  return streams;
}

void make_fixture(const std::string& path, int entries) {
  std::mt19937 rng(1);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution(low, high)(rng); };
  std::vector<std::string> words(4000);
  for (auto& word : words) {
    for (int i = pick(2, 9); i > 0; --i) word.push_back(static_cast<char>('a' + pick(0, 25)));
  }
  std::string pool;
  while (pool.size() < (1 << 21)) pool += words[pick(0, 3999)] + ' ';

  auto writer = kolvex::ThorWriter::create(path, {.integrity_list = true});
  if (!writer) die(writer.error().display());
  for (int i = 0; i < entries; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "data\\%03d\\file%06d.txt", i / 1000, i);
    auto size = pick(64, 2047);
    // The start is chosen so that [start, start + size) always lies inside the pool: the pool
    // holds at least 2,097,152 bytes and a size is at most 2047.
    auto start = pick(0, static_cast<int>(pool.size()) - size);
    auto added = writer->add_file(name, {reinterpret_cast<const std::uint8_t*>(pool.data()) + start,
                                         static_cast<std::size_t>(size)});
    if (!added) die(added.error().display());
  }
  auto finished = writer->finish();
  if (!finished) die(finished.error().display());
}

}  // namespace

int main(int argc, char** argv) {
  // With --make, the driver writes the fixture and exits without measuring anything.
  if (argc == 4 && std::string(argv[1]) == "--make") {
    make_fixture(argv[2], std::atoi(argv[3]));
    return 0;
  }
  if (argc < 2) die("usage: bench_thor_read PATCH [ROUNDS] | --make PATCH ENTRIES");
  std::string path = argv[1];
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  auto streams = collect_streams(path);
  std::size_t total = 0;
  std::size_t largest = 0;
  for (const auto& s : streams) {
    total += s.size;
    largest = std::max(largest, s.size);
  }
  // One buffer sized to the largest inflated stream serves every stream in both baselines, each
  // stream overwriting the one before it.
  std::vector<std::uint8_t> out(largest);
  auto decompressor = libdeflate_alloc_decompressor();

  std::vector<double> open_times, reader_times, zlib_times, libdeflate_times;
  std::size_t entries = 0;
  for (int round = 0; round < rounds; ++round) {
    // reader_times counts from this same start, so a reader time includes the open; open_times
    // records the open alone.
    auto start = Clock::now();
    auto archive = kolvex::ThorArchive::open(path);
    if (!archive) die(archive.error().display());
    open_times.push_back(seconds_since(start));
    std::size_t read = 0;
    for (auto entry : archive->entries()) {
      auto content = archive->read_file_content(entry->relative_path);
      if (!content) die(entry->relative_path + ": " + content.error().display());
      read += content->size();
    }
    reader_times.push_back(seconds_since(start));
    entries = archive->entries().size();

    // The zlib baseline inflates the table as well as every entry's data, so its total includes
    // the table's inflated size.
    start = Clock::now();
    std::size_t inflated = 0;
    for (const auto& s : streams) {
      uLongf length = s.size;
      if (uncompress(out.data(), &length, s.stored.data(), s.stored.size()) != Z_OK) {
        die("zlib cannot inflate a stream");
      }
      inflated += length;
    }
    zlib_times.push_back(seconds_since(start));

    start = Clock::now();
    for (const auto& s : streams) {
      // Passing nullptr for the actual output size makes libdeflate succeed only when the stream
      // inflates to exactly s.size bytes.
      if (libdeflate_zlib_decompress(decompressor, s.stored.data(), s.stored.size(), out.data(),
                                     s.size, nullptr) != LIBDEFLATE_SUCCESS) {
        die("libdeflate cannot inflate a stream");
      }
    }
    libdeflate_times.push_back(seconds_since(start));
    // The reader's bytes plus the table's inflated size must equal zlib's total; for example,
    // 30,000,000 bytes read plus a 100,000-byte table must come to 30,100,000.
    if (read + streams.front().size != inflated) die("the reader and zlib disagree on sizes");
  }
  libdeflate_free_decompressor(decompressor);

  // Medians are used rather than means, so one slow round does not move the result.
  double reader = median(reader_times), zlib = median(zlib_times),
         libdeflate = median(libdeflate_times);
  std::printf("THOR read: %zu entries, %.1f MB of content, median of %d rounds\n", entries,
              total / 1e6, rounds);
  std::printf("  open + read every entry  %8.3f s  (%.0f MB/s; open alone %.3f s)\n", reader,
              total / 1e6 / reader, median(open_times));
  std::printf("  zlib inflate alone       %8.3f s  (%.0f MB/s)\n", zlib, total / 1e6 / zlib);
  std::printf("  libdeflate inflate alone %8.3f s  (%.0f MB/s)\n", libdeflate,
              total / 1e6 / libdeflate);
  // Each ratio is the reader's time, open included, over a baseline that only inflates streams
  // already held in memory.
  std::printf("ratio reader / zlib alone:       %.2f\n", reader / zlib);
  std::printf("ratio reader / libdeflate alone: %.2f\n", reader / libdeflate);
  return 0;
}
