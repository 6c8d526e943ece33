/*
 * Runs a command, turns any escaping std::exception into an "Unexpected failure" error, and maps
 * the outcome to 0, or to 1 with the joined error chain.
 */
#include <exception>
#include <iostream>

#include "commands.hpp"

namespace ormlyn::tool {

int report_failure(const std::function<Result<void>()>& command) {
  Result<void> outcome;
  try {
    outcome = command();
  } catch (const std::exception& e) {
    outcome = fail(Error(e.what()).context("Unexpected failure"));
  }
  if (outcome) return 0;
  std::cerr << outcome.error().joined() << '\n';
  return 1;
}

}  // namespace ormlyn::tool
