#pragma once
// What the patching thread reports about its work, and where it reports it.

#include <cstdint>
#include <string>
#include <variant>

namespace ormlyn::patcher {

namespace patching_status {
struct Ready {
  bool operator==(const Ready&) const = default;
};
struct Error {
  std::string message;  // the rendered error chain
  bool operator==(const Error&) const = default;
};
struct DownloadInProgress {
  std::uint64_t downloaded = 0;  // files complete (and checked, when checking is on)
  std::uint64_t total = 0;
  std::uint64_t bytes_per_second = 0;
  // Bytes of patch data received in this download step so far; the page call leaves
  // it out, a terminal shows it.
  std::uint64_t received = 0;
  bool operator==(const DownloadInProgress&) const = default;
};
struct InstallationInProgress {
  std::uint64_t applied = 0;
  std::uint64_t total = 0;
  bool operator==(const InstallationInProgress&) const = default;
};
struct ManualPatchApplied {
  std::string file_name;
  bool operator==(const ManualPatchApplied&) const = default;
};
}  // namespace patching_status

using PatchingStatus =
    std::variant<patching_status::Ready, patching_status::Error,
                 patching_status::DownloadInProgress, patching_status::InstallationInProgress,
                 patching_status::ManualPatchApplied>;

// Receives the reports of the patching thread: the window's controller, a printer in
// the headless tool, a recorder in tests. Called on the patching thread only; an
// implementation that hands the reports to another thread does so itself and drops
// what it cannot deliver (reporting never fails for the caller).
class StatusSink {
 public:
  virtual ~StatusSink() = default;
  virtual void dispatch_patching_status(const PatchingStatus& status) = 0;
  // True when a job has taken the update lock and starts, false when it has ended.
  virtual void update_in_progress(bool in_progress) = 0;
};

}  // namespace ormlyn::patcher
