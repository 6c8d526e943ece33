#include "process/child_process.hpp"

#include <mutex>

namespace ormlyn::process {

namespace {

std::mutex callback_mutex;
std::function<void()> exit_callback;

}  // namespace

Result<void> start_executable(const std::string& program, const std::vector<std::string>&) {
  return fail("Cannot start '" + program + "' yet");
}

void on_child_exit(std::function<void()> callback) {
  std::lock_guard lock(callback_mutex);
  if (!exit_callback) exit_callback = std::move(callback);
}

}  // namespace ormlyn::process
