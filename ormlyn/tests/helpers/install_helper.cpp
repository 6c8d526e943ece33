// A stand-in for the launcher in tests that need "the running executable": copied into a
// client directory and run from there, it installs as the launcher would and prints
// the outcome on standard output.
//
//   install_helper move-aside PATH   prints "true" or "false"
//   install_helper apply PATCH DIR   installs as the launcher does (apply_patch, default
//                                    configuration); prints the path written over this
//                                    executable, or "none"
//
// A failure prints "error: " and the error chain, and exits with status 1.

#include <cstdio>
#include <string>

#include "install/apply_patch.hpp"
#include "install/client_directory.hpp"

namespace {

int print_failure(const ormlyn::Error& error) {
  std::printf("error: %s\n", error.joined().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ormlyn::patcher;
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "move-aside" && argc == 3) {
    auto moved = move_aside_if_running_executable(argv[2]);
    if (!moved) return print_failure(moved.error());
    std::printf("%s\n", *moved ? "true" : "false");
    return 0;
  }
  if (command == "apply" && argc == 4) {
    auto replacement = apply_patch(argv[2], ormlyn::PatcherConfiguration{}, argv[3]);
    if (!replacement) return print_failure(replacement.error());
    std::printf("%s\n", *replacement ? (*replacement)->c_str() : "none");
    return 0;
  }
  std::fprintf(stderr, "usage: install_helper move-aside PATH | apply PATCH DIR\n");
  return 2;
}
