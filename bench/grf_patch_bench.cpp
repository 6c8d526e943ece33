// Makes the archive and the patch of bench/grf_patch.sh: a GRF archive of about
// ARCHIVE_MIB MiB in 10 KiB files, and a THOR patch of about PATCH_MIB MiB of 16 KiB
// files that replaces every 200th file of the archive and adds as many new ones.
//
//   grf_patch_bench ARCHIVE ARCHIVE_MIB PATCH PATCH_MIB

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "checked.hpp"
#include "kolvex/file.hpp"
#include "kolvex/grf/builder.hpp"
#include "kolvex/thor/writer.hpp"

namespace {

constexpr std::size_t file_size = 10 * 1024;
constexpr std::size_t patch_file_size = 16 * 1024;

using bench::checked;
using bench::name_of;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: grf_patch_bench ARCHIVE ARCHIVE_MIB PATCH PATCH_MIB\n");
    return 2;
  }
  std::size_t archive_files = std::strtoull(argv[2], nullptr, 10) * 1024 * 1024 / file_size;
  std::size_t patch_files = std::strtoull(argv[4], nullptr, 10) * 1024 * 1024 / patch_file_size;

  // Stored bytes are copied, never inflated, so the archive's need not be zlib streams.
  std::mt19937_64 random(7);
  std::vector<std::uint8_t> stored(file_size);
  for (auto& byte : stored) byte = static_cast<std::uint8_t>(random());
  auto builder = checked(
      kolvex::GrfArchiveBuilder::create(checked(kolvex::File::create(argv[1]), "create archive")),
      "create archive");
  for (std::size_t i = 0; i < archive_files; ++i) {
    stored[i % stored.size()] ^= 0x5a;  // no two files alike
    checked(builder.add_raw_entry(name_of(i), stored, stored.size() * 2), "add file");
  }
  checked(builder.finish(), "finish archive");

  auto writer = checked(
      kolvex::ThorWriter::create(argv[3], {.use_grf_merging = true, .compression_level = 1}),
      "create patch");
  std::vector<std::uint8_t> content(patch_file_size);
  for (std::size_t i = 0; i < patch_files; ++i) {
    for (auto& byte : content) byte = static_cast<std::uint8_t>(random());
    auto name = i % 2 == 0 ? name_of(i / 2 * 200) : name_of(archive_files + i);
    checked(writer.add_file(name, content), "add patch file");
  }
  checked(writer.finish(), "finish patch");
  return 0;
}
