// `kolvex plist FILE`: a patch list as the launcher reads it.
// `kolvex plist add LIST PATCH_FILE`: the list with the next patch appended.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "commands.hpp"
#include "kolvex/file.hpp"
#include "kolvex/thor/patch_list.hpp"
#include "report.hpp"
#include "text/plain_text.hpp"

namespace kolvex::tool {
namespace {

namespace fs = std::filesystem;

Result<std::string> read_text(const fs::path& path) {
  auto file = File::open_read(path);
  auto content = file ? file->read_up_to(0, UINT64_MAX) : fail(file.error());
  if (!content) return fail(content.error());
  return std::string(content->begin(), content->end());
}

int plist(const std::string& path) {
  auto text = read_text(path);
  if (!text) return report_failure(text.error());
  auto out = nlohmann::ordered_json::array();
  for (const auto& patch : patch_list_from_string(*text)) {
    out.push_back({{"index", patch.index}, {"file_name", patch.file_name}});
  }
  // A list that is not UTF-8 still shows, with U+FFFD for what does not decode.
  std::cout << out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
  return 0;
}

// Replaces `path` with `text` so that readers see the old list or the new one, never
// a part: a temporary file beside it, synced, renamed over it, the directory synced.
// The list keeps its permissions; a new one gets 0666 before the file-creation mask.
Result<void> replace_file(const fs::path& path, std::string_view text) {
  auto directory = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  std::string temporary = (directory / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) return fail(last_io_error());
  File file(fd);
  struct stat existing {};
  mode_t mode = 0;
  if (::stat(path.c_str(), &existing) == 0) {
    mode = existing.st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  auto written = file.write_all_at(0, bytes);
  if (written && ::fchmod(fd, mode) != 0) written = fail(last_io_error());
  if (written) written = file.sync();
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0) written = fail(last_io_error());
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  if (auto dir = File::open_read(directory)) (void)dir->sync();  // durability only
  return {};
}

int plist_add(const fs::path& list, const std::string& patch_file) {
  // The list separates its words by white space, so a name holding any would be cut.
  bool has_white_space = false;
  for (std::size_t i = 0; i < patch_file.size(); ++i) {
    has_white_space = has_white_space || text::white_space_at(patch_file, i) != 0;
  }
  if (patch_file.empty() || has_white_space) {
    return report_failure("'" + patch_file +
                          "' cannot be listed: a patch list's file names hold no white space");
  }
  std::string text;
  std::error_code ec;
  if (fs::exists(list, ec)) {
    auto read = read_text(list);
    if (!read) return report_failure(list.string() + ": " + read.error().display());
    text = std::move(*read);
  } else if (ec) {
    return report_failure(list.string() + ": " + Error::io(ec).display());
  }
  auto patches = patch_list_from_string(text);
  if (std::ranges::any_of(patches, [&](const auto& p) { return p.file_name == patch_file; })) {
    return report_failure("'" + patch_file + "' is already listed in " + list.string());
  }
  std::uint64_t index = patches.empty() ? 1 : patches.back().index + 1;
  if (!patches.empty() && index == 0) {
    return report_failure(list.string() + ": the highest index leaves no next one");
  }
  // A list edited on Windows keeps its line ends.
  std::string_view line_end = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  if (!text.empty() && !text.ends_with('\n')) text += line_end;
  text += std::to_string(index) + " " + patch_file;
  text += line_end;
  auto replaced = replace_file(list, text);
  if (!replaced) return report_failure(list.string() + ": " + replaced.error().display());
  std::cout << index << ' ' << patch_file << '\n';
  return 0;
}

struct PlistOptions {
  std::string path;
  std::string list;
  std::string patch_file;
};

}  // namespace

void add_plist_command(CLI::App& app, int& status) {
  auto cmd = app.add_subcommand("plist", "Print a patch list as the launcher parses it");
  auto options = std::make_shared<PlistOptions>();
  cmd->add_option("FILE", options->path, "Patch list text file");
  auto add = cmd->add_subcommand("add", "Append the next patch to a patch list, atomically");
  add->add_option("LIST", options->list, "Patch list text file (created when missing)")->required();
  add->add_option("PATCH_FILE", options->patch_file, "The patch's file name, as listed")
      ->required();
  add->callback([&status, options] { status = plist_add(options->list, options->patch_file); });
  cmd->callback([&status, options, add] {
    if (add->parsed()) return;
    if (options->path.empty()) throw CLI::RequiredError("FILE");
    status = plist(options->path);
  });
}

}  // namespace kolvex::tool
