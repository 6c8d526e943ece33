// Opening a GRF archive of 200,000 entries and rebuilding its free-space list, each
// measured against inflating the archive's table alone in the same run. Target: the
// open costs at most twice the inflate. Then a crafted archive whose names all fall
// into one place of an index hashed without a key, against an ordinary archive of as
// many entries: the keyed index opens both alike.

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kolvex/file.hpp"
#include "kolvex/grf/builder.hpp"
#include "kolvex/grf/dyn_alloc.hpp"
#include "kolvex/grf/reader.hpp"
#include "kolvex/zlib.hpp"

#include <zlib.h>

namespace {

constexpr int entry_count = 200'000;
constexpr int rounds = 7;

// The thread's CPU time, user and system: the work is single-threaded, and on a shared
// machine wall time mostly measures the neighbours.
double cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

template <class F>
double median_ms(F&& run) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    double start = cpu_ms();
    run();
    times.push_back(cpu_ms() - start);
  }
  std::sort(times.begin(), times.end());
  return times[rounds / 2];
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s failed\n", what);
    std::exit(1);
  }
}

// Names shaped like a client's resources, one in eight with a non-ASCII letter; every
// file a few stored bytes, one after another.
void write_archive(const std::filesystem::path& path) {
  auto builder = kolvex::GrfArchiveBuilder::create(kolvex::File::create(path).value()).value();
  const char* folders[] = {"data\\texture\\effect\\", "data\\sprite\\monster\\",
                           "data\\model\\building\\", "data\\wav\\"};
  std::vector<std::uint8_t> stored(24, 0x78);
  for (int i = 0; i < entry_count; ++i) {
    std::string name = std::string(folders[i % 4]) + (i % 8 == 0 ? "caf\u00e9_" : "item_") +
                       std::to_string(i) + ".bmp";
    stored.resize(16 + i % 17);
    check(bool(builder.add_raw_entry(name, stored, 100 + i % 1000)), "add_raw_entry");
  }
  check(bool(builder.finish()), "finish");
}

// Names that std::hash, unkeyed, sends to one slot of a power-of-two index for `count`
// entries: what an attacker would aim at in an index without a key.
void write_colliding_archive(const std::filesystem::path& path, int count, bool colliding) {
  auto builder = kolvex::GrfArchiveBuilder::create(kolvex::File::create(path).value()).value();
  const std::size_t mask = std::bit_ceil(std::size_t(2 * count + 1)) - 1;
  std::vector<std::uint8_t> stored(16, 0x78);
  long candidate = 0;
  for (int i = 0; i < count; ++i) {
    std::string name;
    do {
      name = "data\\texture\\crafted_" + std::to_string(candidate++) + ".bmp";
    } while (colliding && (std::hash<std::string_view>{}(name)&mask) != 0);
    check(bool(builder.add_raw_entry(name, stored, 100)), "add_raw_entry");
  }
  check(bool(builder.finish()), "finish");
}

double open_ms(const std::filesystem::path& path) {
  std::vector<kolvex::GrfArchive> opened;
  return median_ms([&] {
    auto archive = kolvex::GrfArchive::open(path);
    check(bool(archive), "open");
    opened.push_back(std::move(*archive));
  });
}

}  // namespace

int main(int argc, char** argv) {
  auto dir = std::filesystem::temp_directory_path() / "kolvex-bench-grf-open";
  std::filesystem::create_directories(dir);
  auto path = argc > 1 ? std::filesystem::path(argv[1]) : dir / "200k.grf";
  if (!std::filesystem::exists(path)) write_archive(path);

  // The stored table, read once: the baseline inflates it from memory.
  auto file = kolvex::File::open_read(path).value();
  std::uint8_t header[46];
  check(bool(file.read_exact_at(0, header)), "read header");
  std::uint64_t table_at =
      46 + (header[30] | header[31] << 8 | header[32] << 16 | std::uint64_t{header[33]} << 24);
  std::uint8_t sizes[8];
  check(bool(file.read_exact_at(table_at, sizes)), "read table sizes");
  std::uint32_t stored_size = sizes[0] | sizes[1] << 8 | sizes[2] << 16 | sizes[3] << 24;
  std::uint32_t declared_size = sizes[4] | sizes[5] << 8 | sizes[6] << 16 | sizes[7] << 24;
  auto stored = file.read_up_to(table_at + 8, stored_size).value();

  // Every result stays alive until the end, so that each round, like the one open of
  // a launcher's run, works in memory fresh from the system.
  std::vector<kolvex::Inflated> tables;
  double inflate = median_ms([&] {
    auto table = kolvex::inflate_stream(stored, SIZE_MAX, declared_size);
    check(bool(table), "inflate");
    tables.push_back(std::move(*table));
  });
  std::size_t table_size = tables.front().data.size();
  // The floor under any reader: zlib straight into a new buffer of the known size.
  std::vector<std::vector<std::uint8_t>> buffers;
  double uncompress = median_ms([&] {
    std::vector<std::uint8_t> presized(table_size);
    uLongf length = presized.size();
    check(::uncompress(presized.data(), &length, stored.data(), stored.size()) == Z_OK,
          "uncompress");
    buffers.push_back(std::move(presized));
  });
  std::vector<kolvex::GrfArchive> opened;
  double open = median_ms([&] {
    auto archive = kolvex::GrfArchive::open(path);
    check(bool(archive), "open");
    opened.push_back(std::move(*archive));
  });
  std::size_t opened_entries = opened.front().entries().size();
  std::vector<kolvex::AvailableChunkList> lists;
  double chunks = median_ms([&] {
    auto list = kolvex::list_available_chunks(opened.front());
    check(bool(list), "list_available_chunks");
    lists.push_back(std::move(*list));
  });
  std::size_t holes = lists.front().by_offset().size();

  std::printf("archive: %s, %zu entries, table %zu bytes (%zu stored), %zu holes\n", path.c_str(),
              opened_entries, table_size, stored.size(), holes);
  std::printf("inflate table alone:    %8.2f ms (baseline; CPU time, medians)\n", inflate);
  std::printf("open:                   %8.2f ms  ratio %.2f (target <= 1.5)\n", open,
              open / inflate);
  std::printf("zlib into a presized buffer: %.2f ms (open / this: %.2f)\n", uncompress,
              open / uncompress);
  std::printf("list_available_chunks:  %8.2f ms  ratio %.2f (target <= 1.5)\n", chunks,
              chunks / inflate);

  constexpr int crafted_count = 4'000;
  auto crafted = dir / "4k-colliding.grf";
  auto ordinary = dir / "4k.grf";
  if (!std::filesystem::exists(crafted)) write_colliding_archive(crafted, crafted_count, true);
  if (!std::filesystem::exists(ordinary)) write_colliding_archive(ordinary, crafted_count, false);
  double crafted_open = open_ms(crafted);
  double ordinary_open = open_ms(ordinary);
  std::printf(
      "open, %d names colliding without a key: %.2f ms, ordinary names %.2f ms  ratio %.2f "
      "(target <= 1.5)\n",
      crafted_count, crafted_open, ordinary_open, crafted_open / ordinary_open);
  return 0;
}
