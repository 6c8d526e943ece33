// The one file that turns command descriptions into the parser library's calls.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <string_view>
#include <type_traits>
#include <vector>

#include "command.hpp"

namespace command_line {
namespace {

// Links each Command to the CLI::App built from it, so that after parsing the app the parser chose
// can be traced back to its Command.
struct Described {
  const Command* command;
  const CLI::App* app;
  // Required only when this command is the one run (it has subcommands too).
  std::vector<const CLI::Option*> required_to_run;
};

// A bool* target becomes a flag. Every other pointer becomes an option whose conversion the parser
// derives from the pointee's type.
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

// Walks depth-first and appends a command's entry before those of its subcommands, so
// described.front() is always the program itself.
void describe(CLI::App& app, const Command& command, std::vector<Described>& described) {
  Described entry{&command, &app, {}};
  std::vector<std::pair<const Argument*, CLI::Option*>> options;
  for (const auto& argument : command.arguments()) {
    auto* option = add_argument(app, *argument);
    if (argument->is_required()) {
      // If a command with subcommands marked its arguments required in the parser, naming only a
      // subcommand would fail. Those arguments are checked after parsing instead, and only when
      // this command is the last one named.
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
    // An option in the empty group is left out of help.
    if (argument->is_hidden()) option->group("");
    options.emplace_back(argument.get(), option);
  }
  // Pairwise search over this command's own arguments; an excluded Argument belonging to another
  // command finds no match and is ignored.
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

// Follows the first parsed subcommand at each level down to the deepest one. If no entry matches,
// it falls back to the program's entry.
const Described& last_named(const CLI::App& app, const std::vector<Described>& described) {
  const CLI::App* named = &app;
  while (!named->get_subcommands().empty()) named = named->get_subcommands().front();
  for (const auto& entry : described) {
    if (entry.app == named) return entry;
  }
  return described.front();
}

// Edits (insertions, deletions, substitutions, swaps of neighbours) from one word to
// the other: "thro" is one from "thor".
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // Optimal string alignment table, where d[i][j] counts the edits from a's first i characters to
  // b's first j; "stauts" to "status" is 1, a single swap.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t substitution = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + substitution});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The usage error for a word in the place of a required subcommand that names none,
// with the nearest subcommand when one is close; the parser itself would only say
// that a subcommand is required.
std::optional<std::string> unknown_subcommand(const Command& program, int argc, char** argv) {
  const Command* command = &program;
  std::string path = program.name();
  // Words are matched only until the first option; from there on the parser reports its own
  // errors.
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word.starts_with('-')) return std::nullopt;
    const auto& subcommands = command->subcommands();
    auto named =
        std::ranges::find_if(subcommands, [&](const auto& c) { return c->name() == word; });
    if (named != subcommands.end()) {
      command = named->get();
      path += " " + command->name();
      continue;
    }
    if (!command->subcommand_required()) return std::nullopt;
    const Command* nearest = nullptr;
    std::size_t nearest_distance = 0;
    for (const auto& c : subcommands) {
      const auto distance = edit_distance(word, c->name());
      // On equal distances the subcommand listed first is kept.
      if (!nearest || distance < nearest_distance) {
        nearest = c.get();
        nearest_distance = distance;
      }
    }
    std::string message = path + ": unknown command '" + std::string(word) + "'";
    // The allowed distance is at least 2 and grows with the name's length: "instal" is 1 from
    // "install", whose limit is max(2, 7/3) = 2, so it is suggested.
    if (nearest && nearest_distance <= std::max<std::size_t>(2, nearest->name().size() / 3)) {
      return message + "; did you mean '" + nearest->name() + "'?";
    }
    message += "; the commands are";
    // The first name is preceded by a space and every later one by a comma.
    for (const auto& c : subcommands)
      message += (c == subcommands.front() ? " " : ", ") + c->name();
    return message;
  }
  return std::nullopt;
}

}  // namespace

std::optional<int> run(const Command& program, int argc, char** argv, int usage_error_status) {
  CLI::App app{program.description(), program.name()};
  std::vector<Described> described;
  describe(app, program, described);
  // This runs before parsing so that this message replaces the parser's generic complaint that a
  // subcommand is required.
  if (auto unknown = unknown_subcommand(program, argc, argv)) {
    std::cerr << *unknown << "\nRun with --help for more information.\n";
    return usage_error_status;
  }
  const Command* chosen = nullptr;
  try {
    app.parse(argc, argv);
    const auto& entry = last_named(app, described);
    // A count of 0 means the option never appeared. Throwing RequiredError reuses the parser's own
    // error text and exit path.
    for (const auto* option : entry.required_to_run) {
      if (option->count() == 0) throw CLI::RequiredError(option->get_name());
    }
    chosen = entry.command;
  } catch (const CLI::ParseError& e) {
    // Help and the version leave with 0.
    return app.exit(e) == 0 ? 0 : usage_error_status;
  }
  // With no action the values stay in the caller's variables, and nullopt tells the caller to
  // carry on itself.
  if (!chosen->action()) return std::nullopt;
  return chosen->action()();
}

}  // namespace command_line
