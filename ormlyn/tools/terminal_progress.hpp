#pragma once
// What `ormlyn-tool update` shows an operator on a terminal: one progress line,
// redrawn in place as the reports come, and a plain summary of the outcome.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "patcher/patcher.hpp"

namespace ormlyn::tool {

// Turns the reports of one job into terminal text. Not thread-safe: one job's reports
// arrive on one thread.
class TerminalProgress {
 public:
  using Clock = std::chrono::steady_clock;

  // The text to write for this report, at `now`: a redrawn progress line ("\r", the
  // line, erase to its end), or the end of the line and the summary once the job has
  // an outcome.
  std::string on_status(const patcher::PatchingStatus& status, Clock::time_point now);
  // The text to write when the job ends: closes a progress line still open (after
  // the last patch of a self-update, which restarts instead of reporting Ready).
  std::string on_job_ended();

 private:
  std::string redraw(const std::string& line);
  std::string finish(const std::string& summary);

  std::optional<Clock::time_point> started_;  // the first download report
  std::uint64_t to_download_ = 0;             // patches of the download step
  bool line_open_ = false;
};

}  // namespace ormlyn::tool
