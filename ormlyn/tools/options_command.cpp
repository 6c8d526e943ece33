// `ormlyn-tool options`: the page's settings screen without a window. `show` prints
// what "get_settings" gives the page, `set` saves as "save_settings" does, through
// the same functions, so operators and tests see exactly the launcher's behaviour.

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "options/game_options.hpp"

namespace ormlyn::tool {
namespace {

// The option files are relative to the working directory, as in the launcher.
bool enter(const std::string& client) {
  std::error_code error;
  std::filesystem::current_path(client, error);
  if (!error) return true;
  std::cerr << "Cannot enter " << client << ": " << error.message() << '\n';
  return false;
}

int fail_with(const Error& error) {
  std::cerr << error.joined() << '\n';
  return 1;
}

int show(const std::string& client) {
  if (!enter(client)) return 1;
  auto state = game_options::load();
  if (!state) return fail_with(state.error());
  std::cout << game_options::to_json(*state).dump() << '\n';
  return 0;
}

int set(const std::string& client, const std::string& text) {
  auto parameters = nlohmann::json::parse(text, nullptr, false);
  if (parameters.is_discarded()) return fail_with(Error("The parameters are not valid JSON"));
  auto object = game_options::parameters_object(parameters);
  if (!object) return fail_with(object.error());
  // The page's save skips what it does not know; an operator's typing is refused.
  if (auto faults = game_options::parameter_faults(*object); !faults.empty()) {
    std::string report = "Refused the settings, nothing was saved:";
    for (const auto& fault : faults) report += "\n  " + fault;
    return fail_with(Error(std::move(report)));
  }
  if (!enter(client)) return 1;
  if (auto saved = game_options::save(*object); !saved) return fail_with(saved.error());
  return 0;
}

}  // namespace

void add_options_command(command_line::Command& program) {
  auto& options = program.add_subcommand("options", "Read or change a client's game options");
  options.require_subcommand();
  struct Arguments {
    std::string client;
    std::string parameters;
  };
  auto arguments = std::make_shared<Arguments>();

  auto& show_command =
      options.add_subcommand("show", "Print the settings as the launcher page receives them");
  show_command.add_option("CLIENT_DIR", arguments->client, "Client directory").required();
  show_command.set_action([arguments] { return show(arguments->client); });

  auto& set_command = options.add_subcommand(
      "set", "Save settings given as the page's JSON object, as the launcher page does");
  set_command.add_option("CLIENT_DIR", arguments->client, "Client directory").required();
  set_command
      .add_option("JSON", arguments->parameters,
                  R"(The page's parameters, for example '{"width":1920,"hud_alpha":50}')")
      .required();
  set_command.set_action([arguments] { return set(arguments->client, arguments->parameters); });
}

}  // namespace ormlyn::tool
