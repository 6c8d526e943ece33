// `ormlyn-tool config`: seals a YAML configuration into the launcher's container
// with the build's key, and opens a container exactly as the launcher does.

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/read_file.hpp"
#include "commands.hpp"
#include "config/configuration.hpp"
#include "config/sealed_container.hpp"
#include "kolvex/file.hpp"

namespace ormlyn::tool {
namespace {

using Json = nlohmann::ordered_json;

template <class T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The configuration with the keys of its YAML form, in declared order.
Json to_json(const PatcherConfiguration& c) {
  Json servers = Json::array();
  for (const auto& server : c.web.patch_servers) {
    servers.push_back(
        {{"name", server.name}, {"plist_url", server.plist_url}, {"patch_url", server.patch_url}});
  }
  Json json = {
      {"window",
       {{"title", c.window.title},
        {"width", c.window.width},
        {"height", c.window.height},
        {"resizable", c.window.resizable},
        {"frameless", c.window.frameless}}},
      {"play",
       {{"path", c.play.path},
        {"arguments", c.play.arguments},
        {"exit_on_success", optional_json(c.play.exit_on_success)}}},
      {"setup",
       {{"path", c.setup.path},
        {"arguments", c.setup.arguments},
        {"exit_on_success", optional_json(c.setup.exit_on_success)}}},
      {"web",
       {{"index_url", c.web.index_url},
        {"preferred_patch_server", optional_json(c.web.preferred_patch_server)},
        {"patch_servers", servers}}},
      {"client", {{"default_grf_name", c.client.default_grf_name}}},
      {"patching",
       {{"in_place", c.patching.in_place},
        {"check_integrity", c.patching.check_integrity},
        {"create_grf", c.patching.create_grf}}},
  };
  // Shown only when set: a configuration without them reads as it always did.
  if (c.patching.max_download_rate != 0) {
    json["patching"]["max_download_rate"] = c.patching.max_download_rate;
  }
  if (!c.patching.signing_keys.empty()) {
    Json keys = Json::array();
    for (const auto& key : c.patching.signing_keys) keys.push_back(kolvex::to_base64(key));
    json["patching"]["signing_keys"] = std::move(keys);
  }
  return json;
}

// A file that could not be written whole is removed rather than left truncated.
Result<void> write_file(const std::string& path, std::span<const std::uint8_t> data) {
  auto cannot_write = [&](const kolvex::Error& error) {
    return Error(error.cause().value_or(error.display())).context("Cannot write " + path);
  };
  auto file = kolvex::File::create(path);
  if (!file) return fail(cannot_write(file.error()));
  if (auto written = file->write_all_at(0, data); !written) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return fail(cannot_write(written.error()));
  }
  return {};
}

// "Invalid configuration PATH, N faults:" and one indented line for each, led by
// its position: an operator mends them all after one run.
Error fault_report(const std::filesystem::path& path,
                   const std::vector<ConfigurationFault>& faults) {
  std::string report = fmt::format("Invalid configuration {}, {} fault{}:", path.string(),
                                   faults.size(), faults.size() == 1 ? "" : "s");
  for (const auto& fault : faults) {
    report += "\n  ";
    if (fault.position) {
      report += fmt::format("line {} column {}: ", fault.position->line, fault.position->column);
    }
    if (!fault.path.empty()) report += fault.path + ": ";
    report += fault.message;
  }
  return Error(std::move(report));
}

// Refuses a YAML file the launcher would not read, and the slips it would read
// without a word (an unknown key, an address that cannot work), so that no broken
// configuration is ever shipped.
Result<void> seal(const std::string& in, const std::string& out) {
  std::error_code unknown_directory;
  auto path = std::filesystem::absolute(in, unknown_directory);
  if (unknown_directory) path = in;
  auto content = read_whole_file(path);
  if (!content) return fail(content.error());
  std::string text(content->begin(), content->end());
  if (auto faults = check_configuration(text); !faults.empty()) {
    return fail(fault_report(path, faults));
  }
  auto container = seal_configuration(text);
  if (!container) return fail(container.error());
  return write_file(out, *container);
}

// Warns of the keys the launcher skips, as the launcher does.
Result<void> open(const std::string& path) {
  std::vector<ConfigurationFault> ignored_keys;
  auto configuration = read_configuration_file(path, &ignored_keys);
  if (!configuration) return fail(configuration.error());
  for (const auto& key : ignored_keys) std::cerr << "Ignoring " << key.text() << '\n';
  std::cout << to_json(*configuration).dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
  return {};
}

}  // namespace

void add_config_commands(command_line::Command& program) {
  auto& config = program.add_subcommand("config", "Seal and open configuration containers");
  config.require_subcommand();

  auto& seal_command = config.add_subcommand(
      "seal", "Check a YAML configuration and seal it with the build's key and a fresh nonce");
  struct SealPaths {
    std::string in;
    std::string out;
  };
  auto paths = std::make_shared<SealPaths>();
  seal_command.add_option("IN", paths->in, "YAML configuration").required();
  seal_command.add_option("OUT", paths->out, "Container to write").required();
  seal_command.set_action(
      [paths] { return report_failure([&] { return seal(paths->in, paths->out); }); });

  auto& open_command = config.add_subcommand(
      "open", "Open a container as the launcher does and print the configuration as JSON");
  auto file = std::make_shared<std::string>();
  open_command.add_option("FILE", *file, "Container to open").required();
  open_command.set_action([file] { return report_failure([&] { return open(*file); }); });
}

}  // namespace ormlyn::tool
