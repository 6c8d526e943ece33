#pragma once
// What every patching job works with: where it reports, what it was configured with,
// where commands come from, the worker threads for blocking file work, and the name
// its files (cache, lock) are derived from.

#include <asio/thread_pool.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "config/configuration.hpp"
#include "patcher/command_queue.hpp"
#include "patcher/patching_status.hpp"
#include "patcher/retry.hpp"

namespace ormlyn::patcher {

// Borrowed from the patching thread, which owns every member for its whole life;
// used on that thread only.
struct PatchingJob {
  StatusSink& status;
  const PatcherConfiguration& configuration;
  CommandReceiver& receiver;
  asio::thread_pool& workers;
  // The stem of the launcher's own files; the running executable's stem when unset
  // (a headless front end names the launcher it stands for).
  std::optional<std::string> patcher_name;
  // Its waits, and the limits of every request of an update (the patch list, the
  // HEAD probe, the patches).
  UpdateTimings timings = {};

  void report(PatchingStatus report) const { status.dispatch_patching_status(report); }
  // The launcher's file with `extension` ("dat", "lock"), relative to the working
  // directory; the error is the one of get_patcher_name.
  [[nodiscard]] Result<std::filesystem::path> patcher_file(std::string_view extension) const;
};

}  // namespace ormlyn::patcher
