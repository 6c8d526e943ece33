#pragma once
// The client installation that runs before the configuration is read, when the
// launcher runs from an application bundle that ships "bootstrap.sh" in its Resources
// folder. The script installs the client into the user's data directory (showing a
// progress window the first time) or checks it; afterwards the launcher works in the
// client directory, where its configuration is.

#include "platform/platform.hpp"

namespace ormlyn::first_run {

enum class StepOutcome {
  // Start-up goes on; in the client directory when the script ran.
  Continue,
  // The user stopped the script, or it failed without saying why: start-up ends
  // without a message.
  EndQuietly,
};

// Runs on the main thread before any other thread of the launcher exists. After a
// first installation it replaces the process with a fresh run of the launcher with
// the same arguments, and returns only when that fails. A script that failed saying
// why (its last status "error <text>") gives "Cannot install the client" caused by
// that text, for start-up to show.
Result<StepOutcome> run_installation_step(platform::EventLoop& loop);

}  // namespace ormlyn::first_run
