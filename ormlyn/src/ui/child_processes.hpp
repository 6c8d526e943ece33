#pragma once
// How the page's commands start programs and learn how many still run: the
// process-wide children in the launcher, a recorder in tests.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/platform.hpp"

namespace ormlyn::ui {

struct ChildProcesses {
  // Starts the program with exactly these arguments; it is counted until it ends.
  std::function<Result<void>(const std::string& program, const std::vector<std::string>& arguments)>
      start;
  // How many started programs have not been seen to end.
  std::function<std::size_t()> running;
};

// The launcher's own children, counted process-wide.
ChildProcesses system_child_processes();

// Makes every ended child post ChildExited into the loop; registered once, before
// the first child starts.
void post_child_exits(platform::EventProxy proxy);

}  // namespace ormlyn::ui
