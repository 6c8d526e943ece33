// `kolvex grf list [--json] ARCHIVE`, `kolvex grf pack DIR ARCHIVE`, `kolvex grf cat ARCHIVE NAME`,
// `kolvex grf check [--json] ARCHIVE`.

#include <algorithm>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "commands.hpp"
#include "grf_check.hpp"
#include "kolvex/grf/builder.hpp"
#include "kolvex/grf/reader.hpp"
#include "kolvex/win1252.hpp"
#include "kolvex/zlib.hpp"
#include "output_file.hpp"
#include "pack_input.hpp"
#include "report.hpp"

namespace kolvex::tool {
namespace {

namespace fs = std::filesystem;

// Shared by all four subcommands, each of which reads only its own fields: archive by all of them,
// directory by pack, name by cat, and json by list and check.
struct GrfOptions {
  std::string archive;
  std::string directory;
  std::string name;
  bool json = false;
};

// Prefixes the quoted archive path to the error and returns report_failure's exit status.
int failure(const std::string& archive, const Error& error) {
  return report_failure(quoted(archive) + ": " + error.display());
}

// Each numeric column is as wide as its heading or its widest value, whichever is longer. For
// example, a largest size of 1234567 makes the size column 7 wide, while small stored sizes keep
// the stored column at the 6 of its heading.
void print_table(const GrfArchive& archive, const std::string& path,
                 const std::vector<GrfFileEntry>& entries) {
  std::uint64_t widest_size = 0;
  std::uint64_t widest_stored = 0;
  for (const auto& entry : entries) {
    widest_size = std::max<std::uint64_t>(widest_size, entry.size);
    widest_stored = std::max<std::uint64_t>(widest_stored, entry.size_compressed);
  }
  const auto width = [](std::string_view heading, std::uint64_t widest) {
    return static_cast<int>(std::max(heading.size(), std::to_string(widest).size()));
  };
  const int size_width = width("size", widest_size);
  const int stored_width = width("stored", widest_stored);
  std::cout << path << ": version " << archive.version_major() << '.' << archive.version_minor()
            << ", " << count(entries.size(), "entry", "entries") << '\n';
  // An empty archive prints only the summary line, with no heading row.
  if (entries.empty()) return;
  std::cout << std::setw(size_width) << "size"
            << "  " << std::setw(stored_width) << "stored"
            << "  name\n";
  for (const auto& entry : entries) {
    // Shows size_compressed, not the aligned size, in the stored column.
    std::cout << std::setw(size_width) << entry.size << "  " << std::setw(stored_width)
              << entry.size_compressed << "  " << entry.relative_path << '\n';
  }
}

int list(const GrfOptions& options) {
  auto archive = GrfArchive::open(options.archive);
  if (!archive) return failure(options.archive, archive.error());
  // Sorts a copy so that the archive's own entry order is left as it is.
  std::vector<GrfFileEntry> entries(archive->entries().begin(), archive->entries().end());
  // Names compare as unsigned bytes: the order of their UTF-8 bytes.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.relative_path < b.relative_path; });
  if (!options.json) {
    print_table(*archive, options.archive, entries);
    return 0;
  }

  // ordered_json keeps keys in insertion order, so every entry's fields come out in a fixed order.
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

// Writes the archive of `files` into `work`; the error names the file it concerns.
std::expected<void, std::string> write_archive(
    const fs::path& work, const std::vector<std::pair<std::string, fs::path>>& files) {
  // Shadows the outer failure: it yields an error string naming `path` in single quotes instead of
  // an exit status.
  auto failure = [](const fs::path& path, const Error& error) {
    return std::unexpected("'" + path.string() + "': " + error.display());
  };
  // The builder takes the opened work file by move and owns it from then on.
  auto file = File::open_read_write(work);
  if (!file) return failure(work, file.error());
  auto builder = GrfArchiveBuilder::create(std::move(*file));
  if (!builder) return failure(work, builder.error());
  for (const auto& [name, path] : files) {
    // The table is encoded only when the archive is finished: a name it cannot hold is
    // found here, where its file can still be named.
    if (auto encoded = string_to_win_1252(name); !encoded) return failure(path, encoded.error());
    auto input = File::open_read(path);
    // fail turns an open error into the same expected type as the read, so that a single check
    // covers both.
    auto content = input ? input->read_up_to(0, std::numeric_limits<std::uint64_t>::max())
                         : fail(input.error());
    if (!content) return failure(path, content.error());
    // Each file is deflated here and added as a raw entry along with its uncompressed size.
    auto added = builder->add_raw_entry(name, deflate_stream(*content, 6), content->size());
    if (!added) return failure(path, added.error());
  }
  // Errors from finishing concern the whole archive, so they name the work file.
  if (auto finished = builder->finish(); !finished) return failure(work, finished.error());
  return {};
}

// files_to_pack yields name and path pairs; write_archive runs on the work path that
// write_through_work_file hands it, and any error string from either step is reported.
int pack(const GrfOptions& options) {
  auto files = files_to_pack(options.directory, options.archive);
  if (!files) return report_failure(files.error());
  auto written = write_through_work_file(
      options.archive, [&](const fs::path& work) { return write_archive(work, *files); });
  return written ? 0 : report_failure(written.error());
}

int cat(const GrfOptions& options) {
  auto archive = GrfArchive::open(options.archive);
  if (!archive) return failure(options.archive, archive.error());
  // Archives separate folders with backslashes; a shell user types slashes.
  auto name = options.name;
  std::ranges::replace(name, '/', '\\');
  // Looked up with backslashes, after the replacement above.
  auto entry = archive->get_entry(name);
  if (!entry) {
    return report_failure(quoted(options.archive) + ": no entry " + quoted(name) +
                          " (names are as `grf list` shows them)");
  }
  // The stored bytes are read before the zero-size check, so an entry whose region cannot be read
  // fails even when it is empty.
  auto stored = archive->read_stored_content(name);
  if (!stored) return failure(options.archive, stored.error());
  // An empty entry writes nothing, and its stored bytes are never inflated.
  if (entry->size == 0) return 0;
  // The content must inflate to exactly entry->size bytes. A mismatch gets a fixed message; any
  // other failure keeps the decoder's message.
  auto content = inflate_sized(*stored, entry->size);
  if (!content) {
    return failure(options.archive,
                   Error::invalid_content(content.error().size_mismatch
                                              ? "Decompressed content is not as expected"
                                              : content.error().message));
  }
  // Written as raw bytes; the stream's state after the flush decides the status, so a failed write
  // returns 1.
  std::cout.write(reinterpret_cast<const char*>(content->data()),
                  static_cast<std::streamsize>(content->size()));
  std::cout.flush();
  return std::cout ? 0 : 1;
}

int check(const GrfOptions& options) {
  // hardware_concurrency may return 0, so at least one thread is used.
  auto report = check_grf(options.archive, std::max(std::thread::hardware_concurrency(), 1u));
  // Only failing to open or read the file is an error here; damage to the content comes back as
  // faults in the report.
  if (!report) return report_failure(report.error());
  bool sound = report->faults.empty();
  if (options.json) {
    auto faults = nlohmann::ordered_json::array();
    for (const auto& fault : report->faults) {
      faults.push_back({{"name", fault.name},
                        {"fault", fault_kind_name(fault.kind)},
                        {"message", fault.message}});
    }
    nlohmann::ordered_json out = {{"archive", options.archive},
                                  {"sound", sound},
                                  {"entries", report->entries},
                                  {"faults", std::move(faults)}};
    // Names that are not UTF-8 cannot occur (they are decoded), but an archive path can.
    std::cout << out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
  } else {
    // Table faults have no entry name and are shown as "(file table)".
    for (const auto& fault : report->faults) {
      std::cout << (fault.name.empty() ? "(file table)" : fault.name) << ": "
                << fault_kind_name(fault.kind) << ": " << fault.message << '\n';
    }
    std::cout << options.archive << ": " << count(report->entries, "entry", "entries") << ", "
              << count(report->faults.size(), "fault", "faults")
              << (sound ? ": sound" : ": damaged") << '\n';
  }
  // Exits with 1 when there is any fault, so a script can stop a damaged archive.
  return sound ? 0 : 1;
}

}  // namespace

void add_grf_commands(command_line::Command& program) {
  using command_line::Existing;
  // A single options object is shared by every action lambda, and the shared_ptr keeps it alive
  // for as long as they are.
  auto options = std::make_shared<GrfOptions>();
  auto& grf = program.add_subcommand("grf", "GRF archives");
  // A bare `grf` without a subcommand is not accepted.
  grf.require_subcommand();

  auto& list_command = grf.add_subcommand("list", "Print an archive's version and entries");
  list_command.add_flag("--json", options->json,
                        "As one JSON object with every entry's table values");
  list_command.add_option("ARCHIVE", options->archive, "GRF archive").required();
  list_command.set_action([options] { return list(*options); });

  auto& pack_command =
      grf.add_subcommand("pack", "Build a version 2.0 archive from the files under a directory");
  pack_command.add_option("DIR", options->directory, "Directory whose files are packed")
      .required()
      .must_exist(Existing::Directory);
  pack_command.add_option("ARCHIVE", options->archive, "GRF archive to write").required();
  pack_command.set_action([options] { return pack(*options); });

  auto& cat_command = grf.add_subcommand("cat", "Write an entry's content to standard output");
  cat_command.add_option("ARCHIVE", options->archive, "GRF archive").required();
  // The help text matches cat's replacement of '/' with '\\'.
  cat_command.add_option("NAME", options->name, "Entry name, as listed (/ is read as \\)")
      .required();
  cat_command.set_action([options] { return cat(*options); });

  auto& check_command =
      grf.add_subcommand("check", "Check the table, the entries' regions and every entry's stream");
  check_command.add_flag("--json", options->json, "As one JSON object");
  check_command.add_option("ARCHIVE", options->archive, "GRF archive").required();
  check_command.set_action([options] { return check(*options); });
}

}  // namespace kolvex::tool
