#pragma once
// The programs' command lines, described as plain values. Only run.cpp compiles the
// parser library, whose templates cost every file that includes it most of a minute.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace command_line {

// What a path argument must name when the command line is parsed.
enum class Existing { Anything, Path, Directory };

// One positional argument (a name without a leading '-'), option or flag.
class Argument {
 public:
  using Target =
      std::variant<std::string*, std::filesystem::path*, std::optional<std::string>*,
                   std::vector<std::string>*, std::uint64_t*, std::optional<std::uint64_t>*, bool*>;

  Argument(std::string names, Target target, std::string description);

  Argument& required();
  Argument& must_exist(Existing what);
  // A number must lie within [minimum, maximum].
  Argument& range(std::uint64_t minimum, std::uint64_t maximum);
  // Usage shows the value the argument has before parsing.
  Argument& show_default();
  // Left out of usage: arguments passed by the programs themselves.
  Argument& hidden();
  // Naming both is a usage error.
  Argument& excludes(const Argument& other);

  const std::string& names() const { return names_; }
  const Target& target() const { return target_; }
  const std::string& description() const { return description_; }
  bool is_required() const { return required_; }
  Existing existing() const { return existing_; }
  const std::optional<std::pair<std::uint64_t, std::uint64_t>>& bounds() const { return bounds_; }
  bool shows_default() const { return show_default_; }
  bool is_hidden() const { return hidden_; }
  const Argument* excluded() const { return excluded_; }

 private:
  std::string names_;
  Target target_;
  std::string description_;
  bool required_ = false;
  Existing existing_ = Existing::Anything;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> bounds_;
  bool show_default_ = false;
  bool hidden_ = false;
  const Argument* excluded_ = nullptr;
};

// A program or one of its subcommands. The values the arguments are bound to must
// outlive `run`.
class Command {
 public:
  // Its result is the program's exit status.
  using Action = std::function<int()>;

  Command(std::string name, std::string description);

  Command& add_subcommand(std::string name, std::string description);
  // One of the subcommands must be named.
  void require_subcommand() { subcommand_required_ = true; }

  Argument& add_option(std::string names, std::string& value, std::string description = {});
  Argument& add_option(std::string names, std::filesystem::path& value,
                       std::string description = {});
  Argument& add_option(std::string names, std::optional<std::string>& value,
                       std::string description = {});
  // Repeatable: each occurrence adds one value.
  Argument& add_option(std::string names, std::vector<std::string>& values,
                       std::string description = {});
  Argument& add_option(std::string names, std::uint64_t& value, std::string description = {});
  Argument& add_option(std::string names, std::optional<std::uint64_t>& value,
                       std::string description = {});
  Argument& add_flag(std::string names, bool& value, std::string description = {});

  // Runs when this is the last command named on the command line. Its required
  // arguments are required only then, so that a command can take either its own
  // arguments or a subcommand.
  void set_action(Action action) { action_ = std::move(action); }
  // The program answers --version (and -V) with this text.
  void set_version(std::string version) { version_ = std::move(version); }

  const std::string& name() const { return name_; }
  const std::string& description() const { return description_; }
  const std::vector<std::unique_ptr<Argument>>& arguments() const { return arguments_; }
  const std::vector<std::unique_ptr<Command>>& subcommands() const { return subcommands_; }
  bool subcommand_required() const { return subcommand_required_; }
  const Action& action() const { return action_; }
  const std::string& version() const { return version_; }

 private:
  Argument& add(std::string names, Argument::Target target, std::string description);

  std::string name_;
  std::string description_;
  std::vector<std::unique_ptr<Argument>> arguments_;
  std::vector<std::unique_ptr<Command>> subcommands_;
  bool subcommand_required_ = false;
  Action action_;
  std::string version_;
};

// Parses the arguments into the values `program` binds and runs the action of the
// last command named. Returns that action's status; 0 once help or the version has
// been printed; `usage_error_status` once a usage error has been printed; nothing
// when the command named has no action, for the caller to go on with the values.
std::optional<int> run(const Command& program, int argc, char** argv, int usage_error_status);

}  // namespace command_line
