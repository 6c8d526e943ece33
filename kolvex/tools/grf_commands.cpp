// `kolvex grf list --json ARCHIVE`, `kolvex grf pack DIR ARCHIVE`, `kolvex grf cat ARCHIVE NAME`.

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "commands.hpp"
#include "kolvex/grf/builder.hpp"
#include "kolvex/grf/reader.hpp"
#include "kolvex/zlib.hpp"

namespace kolvex::tool {
namespace {

namespace fs = std::filesystem;

struct GrfOptions {
  std::string archive;
  std::string directory;
  std::string name;
  bool json = false;
};

int report(const Error& error) {
  std::cerr << error.display() << '\n';
  return 1;
}

int list_json(const GrfOptions& options) {
  auto archive = GrfArchive::open(options.archive);
  if (!archive) return report(archive.error());
  std::vector<GrfFileEntry> entries(archive->entries().begin(), archive->entries().end());
  // Names compare as unsigned bytes: the order of their UTF-8 bytes.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.relative_path < b.relative_path; });

  nlohmann::ordered_json listed = nlohmann::ordered_json::array();
  for (const GrfFileEntry& entry : entries) {
    listed.push_back({{"name", entry.relative_path},
                      {"size", entry.size},
                      {"size_compressed", entry.size_compressed},
                      {"size_compressed_aligned", entry.size_compressed_aligned},
                      {"offset", entry.offset},
                      {"flags", entry.flags}});
  }
  nlohmann::ordered_json out = {{"version_major", archive->version_major()},
                                {"version_minor", archive->version_minor()},
                                {"file_count", archive->file_count()},
                                {"entries", std::move(listed)}};
  std::cout << out.dump() << '\n';
  return 0;
}

// The regular files under `root` as (archive name, path), ordered by name.
Result<std::vector<std::pair<std::string, fs::path>>> files_to_pack(const fs::path& root,
                                                                    const fs::path& archive) {
  std::error_code ec;
  std::vector<std::pair<std::string, fs::path>> files;
  fs::recursive_directory_iterator it(root, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || ec) continue;
    if (fs::equivalent(it->path(), archive, ec)) continue;  // an older output inside DIR
    std::string name = it->path().lexically_relative(root).generic_string();
    std::replace(name.begin(), name.end(), '/', '\\');
    files.emplace_back(std::move(name), it->path());
  }
  if (ec) return fail(Error::io(ec));
  std::sort(files.begin(), files.end());
  return files;
}

int pack(const GrfOptions& options) {
  auto files = files_to_pack(options.directory, options.archive);
  if (!files) return report(files.error());
  auto file = File::create(options.archive);
  if (!file) return report(file.error());
  auto builder = GrfArchiveBuilder::create(std::move(*file));
  if (!builder) return report(builder.error());
  for (const auto& [name, path] : *files) {
    auto input = File::open_read(path);
    if (!input) return report(input.error());
    auto content = input->read_up_to(0, std::numeric_limits<std::uint64_t>::max());
    if (!content) return report(content.error());
    auto added = builder->add_raw_entry(name, deflate_stream(*content, 6), content->size());
    if (!added) return report(added.error());
  }
  if (auto finished = builder->finish(); !finished) return report(finished.error());
  return 0;
}

int cat(const GrfOptions& options) {
  auto archive = GrfArchive::open(options.archive);
  if (!archive) return report(archive.error());
  auto entry = archive->get_entry(options.name);
  if (!entry) return report(Error::entry_not_found());
  auto stored = archive->read_stored_content(options.name);
  if (!stored) return report(stored.error());
  if (entry->size == 0) return 0;
  auto content = inflate_sized(*stored, entry->size);
  if (!content) {
    return report(Error::invalid_content(content.error().size_mismatch
                                             ? "Decompressed content is not as expected"
                                             : content.error().message));
  }
  std::cout.write(reinterpret_cast<const char*>(content->data()),
                  static_cast<std::streamsize>(content->size()));
  std::cout.flush();
  return std::cout ? 0 : 1;
}

}  // namespace

void add_grf_commands(CLI::App& app, int& status) {
  auto options = std::make_shared<GrfOptions>();
  auto* grf = app.add_subcommand("grf", "GRF archives");
  grf->require_subcommand(1);

  auto* list = grf->add_subcommand("list", "Print an archive's header values and entries");
  list->add_flag("--json", options->json, "As one JSON object (the only form)")->required();
  list->add_option("ARCHIVE", options->archive)->required();
  list->callback([options, &status] { status = list_json(*options); });

  auto* pack_command =
      grf->add_subcommand("pack", "Build a version 2.0 archive from the files under a directory");
  pack_command->add_option("DIR", options->directory)->required()->check(CLI::ExistingDirectory);
  pack_command->add_option("ARCHIVE", options->archive)->required();
  pack_command->callback([options, &status] { status = pack(*options); });

  auto* cat_command = grf->add_subcommand("cat", "Write an entry's content to standard output");
  cat_command->add_option("ARCHIVE", options->archive)->required();
  cat_command->add_option("NAME", options->name)->required();
  cat_command->callback([options, &status] { status = cat(*options); });
}

}  // namespace kolvex::tool
