// The one file that turns command descriptions into the parser library's calls.

#include <CLI/CLI.hpp>
#include <type_traits>

#include "command.hpp"

namespace command_line {
namespace {

struct Described {
  const Command* command;
  const CLI::App* app;
  // Required only when this command is the one run (it has subcommands too).
  std::vector<const CLI::Option*> required_to_run;
};

CLI::Option* add_argument(CLI::App& app, const Argument& argument) {
  return std::visit(
      [&](auto* value) -> CLI::Option* {
        if constexpr (std::is_same_v<decltype(value), bool*>) {
          return app.add_flag(argument.names(), *value, argument.description());
        } else {
          return app.add_option(argument.names(), *value, argument.description());
        }
      },
      argument.target());
}

void describe(CLI::App& app, const Command& command, std::vector<Described>& described) {
  Described entry{&command, &app, {}};
  std::vector<std::pair<const Argument*, CLI::Option*>> options;
  for (const auto& argument : command.arguments()) {
    auto* option = add_argument(app, *argument);
    if (argument->is_required()) {
      if (command.subcommands().empty()) {
        option->required();
      } else {
        entry.required_to_run.push_back(option);
      }
    }
    if (argument->existing() == Existing::Path) option->check(CLI::ExistingPath);
    if (argument->existing() == Existing::Directory) option->check(CLI::ExistingDirectory);
    if (const auto& bounds = argument->bounds()) {
      option->check(CLI::Range(bounds->first, bounds->second));
    }
    if (argument->shows_default()) option->capture_default_str();
    if (argument->is_hidden()) option->group("");
    options.emplace_back(argument.get(), option);
  }
  for (const auto& [argument, option] : options) {
    for (const auto& [other, other_option] : options) {
      if (argument->excluded() == other) option->excludes(other_option);
    }
  }
  if (command.subcommand_required()) app.require_subcommand(1);
  if (!command.version().empty()) app.set_version_flag("-V,--version", command.version());
  described.push_back(std::move(entry));
  for (const auto& sub : command.subcommands()) {
    describe(*app.add_subcommand(sub->name(), sub->description()), *sub, described);
  }
}

const Described& last_named(const CLI::App& app, const std::vector<Described>& described) {
  const CLI::App* named = &app;
  while (!named->get_subcommands().empty()) named = named->get_subcommands().front();
  for (const auto& entry : described) {
    if (entry.app == named) return entry;
  }
  return described.front();
}

}  // namespace

std::optional<int> run(const Command& program, int argc, char** argv, int usage_error_status) {
  CLI::App app{program.description(), program.name()};
  std::vector<Described> described;
  describe(app, program, described);
  const Command* chosen = nullptr;
  try {
    app.parse(argc, argv);
    const auto& entry = last_named(app, described);
    for (const auto* option : entry.required_to_run) {
      if (option->count() == 0) throw CLI::RequiredError(option->get_name());
    }
    chosen = entry.command;
  } catch (const CLI::ParseError& e) {
    // Help and the version leave with 0.
    return app.exit(e) == 0 ? 0 : usage_error_status;
  }
  if (!chosen->action()) return std::nullopt;
  return chosen->action()();
}

}  // namespace command_line
