/*
 * Builds the plain-value command descriptions that run.cpp later turns into parser calls. Each
 * Argument holds its names, a pointer to the caller's variable and its constraints, and the
 * constraints are set through chained calls that return the argument itself. Each Command owns its
 * arguments and subcommands through unique_ptr, so a reference handed out earlier stays valid
 * while more are added.
 */
#include "command.hpp"

namespace command_line {

Argument::Argument(std::string names, Target target, std::string description)
    : names_(std::move(names)), target_(target), description_(std::move(description)) {}

// Each setter returns *this, so a call such as add_option(...).required().range(1, 10) keeps
// configuring the same argument.
Argument& Argument::required() {
  required_ = true;
  return *this;
}

Argument& Argument::must_exist(Existing what) {
  existing_ = what;
  return *this;
}

// emplace replaces any earlier bounds, so when range is called twice the later pair wins.
Argument& Argument::range(std::uint64_t minimum, std::uint64_t maximum) {
  bounds_.emplace(minimum, maximum);
  return *this;
}

Argument& Argument::show_default() {
  show_default_ = true;
  return *this;
}

Argument& Argument::hidden() {
  hidden_ = true;
  return *this;
}

// Only the address is kept, so `other` must outlive parsing. run.cpp matches it only against
// arguments of the same command.
Argument& Argument::excludes(const Argument& other) {
  excluded_ = &other;
  return *this;
}

Command::Command(std::string name, std::string description)
    : name_(std::move(name)), description_(std::move(description)) {}

// The reference points into a unique_ptr that this Command owns, and it stays valid after later
// subcommands make the vector grow.
Command& Command::add_subcommand(std::string name, std::string description) {
  return *subcommands_.emplace_back(
      std::make_unique<Command>(std::move(name), std::move(description)));
}

Argument& Command::add(std::string names, Argument::Target target, std::string description) {
  return *arguments_.emplace_back(
      std::make_unique<Argument>(std::move(names), target, std::move(description)));
}

// Each overload passes the variable's address, which picks the matching Target alternative. The
// parser writes into that variable, so it must outlive `run`.
Argument& Command::add_option(std::string names, std::string& value, std::string description) {
  return add(std::move(names), &value, std::move(description));
}

Argument& Command::add_option(std::string names, std::filesystem::path& value,
                              std::string description) {
  return add(std::move(names), &value, std::move(description));
}

Argument& Command::add_option(std::string names, std::optional<std::string>& value,
                              std::string description) {
  return add(std::move(names), &value, std::move(description));
}

Argument& Command::add_option(std::string names, std::vector<std::string>& values,
                              std::string description) {
  return add(std::move(names), &values, std::move(description));
}

Argument& Command::add_option(std::string names, std::uint64_t& value, std::string description) {
  return add(std::move(names), &value, std::move(description));
}

Argument& Command::add_option(std::string names, std::optional<std::uint64_t>& value,
                              std::string description) {
  return add(std::move(names), &value, std::move(description));
}

Argument& Command::add_flag(std::string names, bool& value, std::string description) {
  return add(std::move(names), &value, std::move(description));
}

}  // namespace command_line
