// The driver of bench/operator_tools.sh.
//
//   operator_tools_bench make OLD NEW MIB ENTRIES PERCENT
//       writes OLD, a GRF archive of about MIB MiB in ENTRIES entries of varied text,
//       and NEW, the same archive with PERCENT % of its entries changed;
//   operator_tools_bench inflate ARCHIVE
//       the baseline of `kolvex grf check`: reads every entry's stream into memory, then
//       inflates them all with libdeflate on one core and prints that time in seconds.

#include <libdeflate.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "kolvex/file.hpp"
#include "kolvex/grf/builder.hpp"
#include "kolvex/grf/reader.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Text of words drawn from a small vocabulary: it compresses about as well as the
// client's scripts and tables, so streams cost real inflating.
Bytes text(std::mt19937_64& random, std::size_t size) {
  static const char* const words[] = {"sprite ",  "texture ", "map ", "0x3F2A ",
                                      "monster ", "item_db ", "{ ",   "} ",
                                      "\n",       "1024 ",    "= ",   "npc "};
  Bytes out;
  out.reserve(size + 16);
  while (out.size() < size) {
    auto r = random();
    const char* word = words[r % 12];
    out.insert(out.end(), word, word + std::char_traits<char>::length(word));
    out.push_back(static_cast<std::uint8_t>('a' + (r >> 8) % 26));
  }
  out.resize(size);
  return out;
}

Bytes zlib(libdeflate_compressor* compressor, const Bytes& content) {
  Bytes out(libdeflate_zlib_compress_bound(compressor, content.size()));
  out.resize(
      libdeflate_zlib_compress(compressor, content.data(), content.size(), out.data(), out.size()));
  return out;
}

int make(const char* old_path, const char* new_path, double mib, int entries, double percent) {
  std::mt19937_64 random(20261213);
  auto* compressor = libdeflate_alloc_compressor(1);
  // Streams of text shrink to about a third at level 1.
  auto mean_content = static_cast<std::size_t>(mib * 1048576 / entries * 3);
  auto old_builder = kolvex::GrfArchiveBuilder::create(kolvex::File::create(old_path).value());
  auto new_builder = kolvex::GrfArchiveBuilder::create(kolvex::File::create(new_path).value());
  if (!old_builder || !new_builder) return std::fprintf(stderr, "cannot create archives\n"), 1;
  auto every = static_cast<int>(100 / percent);
  for (int i = 0; i < entries; ++i) {
    auto name = "data\\texture\\item" + std::to_string(i) + ".spr";
    auto content = text(random, mean_content / 2 + random() % mean_content);
    auto stored = zlib(compressor, content);
    if (!old_builder->add_raw_entry(name, stored, content.size())) return 1;
    if (i % every == every / 2) {
      content.back() ^= 1;
      stored = zlib(compressor, content);
    }
    if (!new_builder->add_raw_entry(name, stored, content.size())) return 1;
  }
  libdeflate_free_compressor(compressor);
  return old_builder->finish() && new_builder->finish() ? 0 : 1;
}

int inflate(const char* path) {
  auto archive = kolvex::GrfArchive::open(path);
  if (!archive) return std::fprintf(stderr, "%s\n", archive.error().display().c_str()), 1;
  struct Stream {
    Bytes stored;
    std::size_t size;
  };
  std::vector<Stream> streams;
  std::size_t largest = 0;
  for (const auto& entry : archive->entries()) {
    streams.push_back({archive->read_stored_content(entry.relative_path).value(), entry.size});
    largest = std::max<std::size_t>(largest, entry.size);
  }
  auto* decompressor = libdeflate_alloc_decompressor();
  Bytes out(largest);
  auto start = std::chrono::steady_clock::now();
  for (const auto& s : streams) {
    std::size_t in_used = 0;
    std::size_t out_used = 0;
    if (libdeflate_zlib_decompress_ex(decompressor, s.stored.data(), s.stored.size(), out.data(),
                                      s.size, &in_used, &out_used) != LIBDEFLATE_SUCCESS) {
      return std::fprintf(stderr, "a stream does not inflate\n"), 1;
    }
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  libdeflate_free_decompressor(decompressor);
  std::printf("%.3f\n", took.count());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 7) {
    return make(argv[2], argv[3], std::atof(argv[4]), std::atoi(argv[5]), std::atof(argv[6]));
  }
  if (mode == "inflate" && argc == 3) return inflate(argv[2]);
  std::fprintf(stderr,
               "usage: operator_tools_bench make OLD NEW MIB ENTRIES PERCENT\n"
               "       operator_tools_bench inflate ARCHIVE\n");
  return 2;
}
