// Makes the files of bench/install_many.sh: a GRF archive of ARCHIVE_FILES files, and
// the same PATCHES entries of ENTRY_BYTES published two ways, each with its patch list:
// one patch per entry in DIR/many, and one patch holding them all in DIR/one. Every
// other entry replaces a file of the archive; the others are new.
//
//   install_many_bench DIR ARCHIVE_FILES PATCHES ENTRY_BYTES

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "checked.hpp"
#include "kolvex/file.hpp"
#include "kolvex/grf/builder.hpp"
#include "kolvex/thor/writer.hpp"

namespace {

namespace fs = std::filesystem;

using bench::checked;
using bench::name_of;

kolvex::ThorWriter new_patch(const fs::path& path) {
  return checked(
      kolvex::ThorWriter::create(path, {.use_grf_merging = true, .compression_level = 1}),
      "create patch");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: install_many_bench DIR ARCHIVE_FILES PATCHES ENTRY_BYTES\n");
    return 2;
  }
  const fs::path dir = argv[1];
  const std::size_t archive_files = std::strtoull(argv[2], nullptr, 10);
  const std::size_t patches = std::strtoull(argv[3], nullptr, 10);
  const std::size_t entry_bytes = std::strtoull(argv[4], nullptr, 10);
  fs::create_directories(dir / "many");
  fs::create_directories(dir / "one");

  // Stored bytes are copied, never inflated, so the archive's need not be zlib streams.
  std::mt19937_64 random(11);
  std::vector<std::uint8_t> bytes(entry_bytes);
  auto builder = checked(kolvex::GrfArchiveBuilder::create(
                             checked(kolvex::File::create(dir / "data.grf"), "create archive")),
                         "create archive");
  for (std::size_t i = 0; i < archive_files; ++i) {
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    checked(builder.add_raw_entry(name_of(i), bytes, bytes.size()), "add file");
  }
  checked(builder.finish(), "finish archive");

  auto one = new_patch(dir / "one" / "one.thor");
  std::ofstream many_list(dir / "many" / "plist.txt");
  for (std::size_t i = 0; i < patches; ++i) {
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    auto name = i % 2 == 0 ? name_of(i * archive_files / patches) : name_of(archive_files + i);
    auto file = "p" + std::to_string(i + 1) + ".thor";
    auto patch = new_patch(dir / "many" / file);
    checked(patch.add_file(name, bytes), "add patch file");
    checked(patch.finish(), "finish patch");
    checked(one.add_file(name, bytes), "add patch file");
    many_list << i + 1 << ' ' << file << '\n';
  }
  checked(one.finish(), "finish patch");
  std::ofstream(dir / "one" / "plist.txt") << "1 one.thor\n";
  return 0;
}
