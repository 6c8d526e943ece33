// `kolvex plist FILE`: a patch list as the launcher reads it.

#include <nlohmann/json.hpp>
#include <string>

#include "commands.hpp"
#include "kolvex/file.hpp"
#include "kolvex/thor/patch_list.hpp"
#include "report.hpp"

namespace kolvex::tool {
namespace {

int plist(const std::string& path) {
  auto file = File::open_read(path);
  auto content = file ? file->read_up_to(0, UINT64_MAX) : fail(file.error());
  if (!content) return report_failure(content.error());
  auto patches =
      patch_list_from_string({reinterpret_cast<const char*>(content->data()), content->size()});
  auto out = nlohmann::ordered_json::array();
  for (const auto& patch : patches) {
    out.push_back({{"index", patch.index}, {"file_name", patch.file_name}});
  }
  // A list that is not UTF-8 still shows, with U+FFFD for what does not decode.
  std::cout << out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
  return 0;
}

}  // namespace

void add_plist_command(CLI::App& app, int& status) {
  auto cmd = app.add_subcommand("plist", "Print a patch list as the launcher parses it");
  auto path = std::make_shared<std::string>();
  cmd->add_option("FILE", *path, "Patch list text file")->required();
  cmd->callback([&status, path] { status = plist(*path); });
}

}  // namespace kolvex::tool
