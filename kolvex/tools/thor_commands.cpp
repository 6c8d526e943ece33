// `kolvex thor list|cat|check|pack|diff`: THOR patch archives for operators.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "kolvex/thor/reader.hpp"
#include "kolvex/thor/writer.hpp"
#include "output_file.hpp"
#include "pack_input.hpp"
#include "report.hpp"
#include "thor_diff.hpp"

namespace kolvex::tool {
namespace {

namespace fs = std::filesystem;

// Copies the archive's entry pointers and sorts them by relative_path, so both output forms of
// `list` come out in name order whatever order the archive stores them in. The comparison is
// byte-wise std::string ordering, so "B" sorts before "a".
std::vector<const ThorFileEntry*> sorted_entries(const ThorArchive& archive) {
  auto entries = archive.entries();
  std::sort(entries.begin(), entries.end(),
            [](auto a, auto b) { return a->relative_path < b->relative_path; });
  return entries;
}

// Every archive failure is one line, the quoted archive path then the error's display text, and
// exit status 1.
int failure(const fs::path& patch, const Error& error) {
  return report_failure(quoted(patch) + ": " + error.display());
}

// Without --json, each entry prints as its name, a tab, then either "(removed)" for a removal
// entry or its size in bytes. With --json, one object holds the header fields and the sorted
// entries.
int list(const fs::path& patch, bool json) {
  auto archive = ThorArchive::open(patch);
  if (!archive) return failure(patch, archive.error());
  auto entries = sorted_entries(*archive);
  if (!json) {
    for (auto entry : entries) {
      std::cout << entry->relative_path
                << (entry->is_removed ? "\t(removed)"
                                      : "\t" + std::to_string(entry->size) + " bytes")
                << '\n';
    }
    return 0;
  }
  // ordered_json keeps keys in insertion order, so the JSON fields appear exactly as written here.
  auto listed = nlohmann::ordered_json::array();
  for (auto entry : entries) {
    listed.push_back({{"name", entry->relative_path},
                      {"size", entry->size},
                      {"size_compressed", entry->size_compressed},
                      {"offset", entry->offset},
                      {"is_removed", entry->is_removed}});
  }
  nlohmann::ordered_json out = {{"use_grf_merging", archive->use_grf_merging()},
                                {"target_grf_name", archive->target_grf_name()},
                                {"file_count", archive->file_count()},
                                {"mode", static_cast<std::uint16_t>(archive->mode())},
                                {"entries", std::move(listed)}};
  std::cout << out.dump(2) << '\n';
  return 0;
}

// Writes the entry's content to standard output as raw bytes, so binary content passes through
// unchanged.
int cat(const fs::path& patch, const std::string& name) {
  auto archive = ThorArchive::open(patch);
  if (!archive) return failure(patch, archive.error());
  auto content = archive->read_file_content(name);
  // A name the archive lacks gets its own message pointing at the names `thor list` prints. Any
  // other read failure takes the generic path below.
  if (!content && content.error().kind() == ErrorKind::EntryNotFound) {
    return report_failure(quoted(patch) + ": no entry " + quoted(name) +
                          " (names are as `thor list` shows them)");
  }
  if (!content) return failure(patch, content.error());
  auto written = write_stdout(*content);
  return written ? 0 : report_failure(written.error());
}

// Formats as "0x" plus eight uppercase hex digits, e.g. 255 becomes "0x000000FF". That is ten
// characters and a terminator, which fits in the 16-byte buffer.
std::string hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// As `grf check` reports: one line per fault, then a summary; --json as one object.
int check(const fs::path& patch, bool json) {
  auto archive = ThorArchive::open(patch);
  if (!archive) return failure(patch, archive.error());
  // There are three outcomes. An error means the integrity file itself cannot be used, which is
  // reported and exits 1. An empty value means nothing is wrong. A value holds the one fault
  // found, so `faults` below never has more than one element.
  auto fault = archive->find_integrity_fault();
  if (!fault) {
    return report_failure(quoted(patch) +
                          ": Archive's integrity file is invalid: " + fault.error().display());
  }
  // Whether the archive carries an integrity file only changes the summary wording, "sound" or "no
  // integrity list to check". The exit status is 0 in both cases.
  const bool listed = archive->get_entry(integrity_file_name) != nullptr;
  // Counts every entry, including the integrity file itself when present.
  const auto entries = archive->entries().size();
  struct Fault {
    std::string name, kind, message;
  };
  std::vector<Fault> faults;
  if (*fault) {
    const auto& f = **fault;
    // A fault with read_error means the entry could not be read at all. Otherwise its computed
    // CRC-32 differs from the listed one.
    faults.push_back(f.read_error ? Fault{f.name, "unreadable", f.read_error->display()}
                                  : Fault{f.name, "crc",
                                          "CRC-32 is " + hex32(f.actual_crc) + ", listed " +
                                              hex32(f.listed_crc)});
  }
  const bool sound = faults.empty();
  if (json) {
    auto listed_faults = nlohmann::ordered_json::array();
    for (const auto& f : faults) {
      listed_faults.push_back({{"name", f.name}, {"fault", f.kind}, {"message", f.message}});
    }
    nlohmann::ordered_json out = {{"archive", patch.string()},
                                  {"sound", sound},
                                  {"entries", entries},
                                  {"integrity_list", listed},
                                  {"faults", std::move(listed_faults)}};
    // The replace handler substitutes invalid UTF-8 in names or paths instead of letting dump
    // throw.
    std::cout << out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
  } else {
    for (const auto& f : faults) std::cout << f.name << ": " << f.kind << ": " << f.message << '\n';
    std::cout << patch.string() << ": " << count(entries, "entry", "entries") << ", "
              << count(faults.size(), "fault", "faults")
              << (!sound   ? ": damaged"
                  : listed ? ": sound"
                           : ": no integrity list to check")
              << '\n';
  }
  // A damaged archive exits 1 after its report has already been written to standard output.
  return sound ? 0 : 1;
}

// `thor list` and `thor cat`.
struct EntryOptions {
  std::string patch;
  std::string name;
  bool json = false;
};

// Holds the `pack` arguments: merge and target go into the writer's header, removals become
// removal entries, dir is packed and patch is the archive written.
struct PackOptions {
  bool merge = false;
  std::string target;
  std::vector<std::string> removals;
  bool integrity = false;
  fs::path dir;
  fs::path patch;
};

// Writes the patch into `work`; failures name the file or entry they concern.
std::expected<void, std::string> write_patch(
    const PackOptions& options, const fs::path& work,
    const std::vector<std::pair<std::string, fs::path>>& files) {
  using Failure = std::unexpected<std::string>;
  // The writer targets `work`, not the final patch path; write_through_work_file passes that path
  // in.
  auto writer = ThorWriter::create(work, {.use_grf_merging = options.merge,
                                          .target_grf_name = options.target,
                                          .integrity_list = options.integrity});
  if (!writer) return Failure("'" + work.string() + "': " + writer.error().display());
  // Removal entries are added first, then the files in the order files_to_pack returned them.
  for (const auto& name : options.removals) {
    auto added = writer->add_removal(name);
    if (!added) return Failure(name + ": " + added.error().display());
  }
  for (const auto& [name, path] : files) {
    auto file = File::open_read(path);
    // Each file is read whole into memory. An open failure is folded into the same result, so both
    // failures report the filesystem path, while writer failures report the archive name.
    auto content = file ? file->read_up_to(0, UINT64_MAX) : fail(file.error());
    if (!content) return Failure(path.string() + ": " + content.error().display());
    auto added = writer->add_file(name, *content);
    if (!added) return Failure(name + ": " + added.error().display());
  }
  auto finished = writer->finish();
  if (!finished) return Failure("'" + work.string() + "': " + finished.error().display());
  return {};
}

int pack(const PackOptions& options) {
  // The archive being written must not pack itself when it lies inside the directory.
  auto files = files_to_pack(options.dir, options.patch);
  if (!files) return report_failure(files.error());
  auto written = write_through_work_file(
      options.patch, [&](const fs::path& work) { return write_patch(options, work, *files); });
  return written ? 0 : report_failure(written.error());
}

struct PatchSummary {
  std::uint64_t files = 0;
  std::uint64_t removals = 0;
  std::optional<std::string> target;  // the archive it merges into, if it does
};

// Reopens the finished work file to count what the patch carries. The integrity file is skipped so
// it is not counted as a carried file.
Result<PatchSummary> summarize(const fs::path& patch) {
  auto archive = ThorArchive::open(patch);
  if (!archive) return fail(archive.error());
  PatchSummary summary;
  for (const auto* entry : archive->entries()) {
    if (entry->relative_path == integrity_file_name) continue;
    // The conditional selects which counter is incremented.
    ++(entry->is_removed ? summary.removals : summary.files);
  }
  // target stays empty for a patch that writes into the client directory; diff() prints a
  // different ending for each case.
  if (archive->use_grf_merging()) summary.target = archive->target_grf_name();
  return summary;
}

int diff(const DiffOptions& options, bool directories, bool allow_empty) {
  std::error_code ignored;
  // fs::equivalent reports false, with its error set, when either path does not exist, so a patch
  // not yet written never triggers this refusal.
  for (const auto& input : {options.old_path, options.new_path}) {
    if (fs::equivalent(input, options.patch, ignored)) {
      return report_failure("'" + options.patch.string() +
                            "' is an input: the patch would overwrite it");
    }
  }
  PatchSummary summary;
  // summary is captured by reference and filled inside the callback; it is read only after the
  // write succeeded.
  auto written = write_through_work_file(
      options.patch, [&](const fs::path& work) -> std::expected<void, std::string> {
        auto made = directories ? diff_directories(options, work) : diff_archives(options, work);
        if (!made) return made;
        auto read = summarize(work);
        if (!read) return std::unexpected(quoted(work) + ": " + read.error().display());
        summary = *read;
        // A patch with no files and no removals is refused unless --allow-empty was given. Doing
        // this inside the callback reports it as the callback's failure, like every other diff
        // failure.
        if (summary.files + summary.removals == 0 && !allow_empty) {
          return std::unexpected(quoted(options.old_path) + " and " + quoted(options.new_path) +
                                 " hold the same content: the patch would be empty "
                                 "(--allow-empty writes it all the same)");
        }
        return {};
      });
  if (!written) return report_failure(written.error());
  std::cout << options.patch.string() << ": " << count(summary.files, "file", "files") << ", "
            << count(summary.removals, "removal", "removals")
            << (summary.target ? ", merged into " + quoted(*summary.target)
                               : ", written into the client directory")
            << '\n';
  return 0;
}

}  // namespace

// Each subcommand's options live in a shared_ptr captured by its action. The parser binds to their
// fields and the actions run later, so the objects must outlive this function.
void add_thor_commands(command_line::Command& program) {
  using command_line::Existing;
  auto& thor = program.add_subcommand("thor", "THOR patch archives");
  // A bare `kolvex thor` with no subcommand is refused.
  thor.require_subcommand();

  auto& list_cmd = thor.add_subcommand("list", "List the header and the entries");
  // list, cat and check each get their own EntryOptions instance, using only the fields they need.
  auto list_options = std::make_shared<EntryOptions>();
  list_cmd.add_flag("--json", list_options->json, "One JSON object, entries sorted by name");
  list_cmd.add_option("PATCH", list_options->patch, "THOR archive").required();
  list_cmd.set_action([list_options] { return list(list_options->patch, list_options->json); });

  auto& cat_cmd = thor.add_subcommand("cat", "Write an entry's decompressed content to stdout");
  auto cat_options = std::make_shared<EntryOptions>();
  cat_cmd.add_option("PATCH", cat_options->patch, "THOR archive").required();
  cat_cmd.add_option("NAME", cat_options->name, "Entry name, as listed").required();
  cat_cmd.set_action([cat_options] { return cat(cat_options->patch, cat_options->name); });

  auto& check_cmd = thor.add_subcommand("check", "Test the archive against its integrity list");
  auto check_options = std::make_shared<EntryOptions>();
  check_cmd.add_flag("--json", check_options->json, "As one JSON object");
  check_cmd.add_option("PATCH", check_options->patch, "THOR archive").required();
  check_cmd.set_action(
      [check_options] { return check(check_options->patch, check_options->json); });

  auto& pack_cmd = thor.add_subcommand("pack", "Build a multiple-files THOR from a directory");
  auto pack_options = std::make_shared<PackOptions>();
  pack_cmd.add_flag("--merge", pack_options->merge, "Merge the patch into a GRF archive");
  pack_cmd.add_option("--target", pack_options->target, "Name of the GRF archive to merge into");
  pack_cmd.add_option("--remove", pack_options->removals,
                      "Add a removal entry for this archive name (repeatable)");
  pack_cmd.add_flag("--integrity", pack_options->integrity,
                    "Add data.integrity with the CRC-32 of every file");
  // DIR must already be a directory when the arguments are parsed.
  pack_cmd.add_option("DIR", pack_options->dir, "Directory whose files are packed")
      .required()
      .must_exist(Existing::Directory);
  // PATCH has no existence check because it is the output.
  pack_cmd.add_option("PATCH", pack_options->patch, "THOR archive to write").required();
  pack_cmd.set_action([pack_options] { return pack(*pack_options); });

  auto& diff_cmd = thor.add_subcommand(
      "diff", "Build the patch that turns OLD into NEW (GRF archives, or directories with --dir)");
  // Bundles DiffOptions with the two flags that diff() takes as separate arguments.
  struct DiffCommandOptions {
    DiffOptions diff;
    bool directories = false;
    bool allow_empty = false;
  };
  auto diff_options = std::make_shared<DiffCommandOptions>();
  // The flag's handle is kept so --target can exclude it. A directory patch never merges into an
  // archive, so a target would have no meaning.
  auto& dir_flag = diff_cmd.add_flag("--dir", diff_options->directories,
                                     "OLD and NEW are client directories; the patch writes files");
  diff_cmd
      .add_option("--target", diff_options->diff.target,
                  "GRF archive the patch merges into (default: NEW's file name)")
      .excludes(dir_flag);
  diff_cmd.add_flag("--integrity", diff_options->diff.integrity,
                    "Add data.integrity with the CRC-32 of every file the patch carries");
  diff_cmd.add_flag("--allow-empty", diff_options->allow_empty,
                    "Write the patch even when OLD and NEW hold the same content");
  // OLD and NEW may each be a file or a directory; --dir decides which diff function reads them.
  diff_cmd.add_option("OLD", diff_options->diff.old_path, "Previous version")
      .required()
      .must_exist(Existing::Path);
  diff_cmd.add_option("NEW", diff_options->diff.new_path, "Version to patch to")
      .required()
      .must_exist(Existing::Path);
  diff_cmd.add_option("PATCH", diff_options->diff.patch, "THOR archive to write").required();
  diff_cmd.set_action([diff_options] {
    // Dispatches on --dir between diff_directories and diff_archives inside diff().
    return diff(diff_options->diff, diff_options->directories, diff_options->allow_empty);
  });
}

}  // namespace kolvex::tool
