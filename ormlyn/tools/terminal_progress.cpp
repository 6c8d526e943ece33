/*
 * Builds the terminal text for each patching report. Download and installation reports redraw one
 * line in place, and an outcome closes that line and prints a summary. line_open_ decides whether
 * a newline is still owed. started_ and to_download_ come from download reports and feed the Ready
 * summary.
 */
#include "terminal_progress.hpp"

#include <fmt/format.h>

#include <variant>

namespace ormlyn::tool {
namespace {

namespace ps = patcher::patching_status;

// "1 patch", "3 patches", "0 patches".
std::string patches(std::uint64_t count) {
  return fmt::format("{} patch{}", count, count == 1 ? "" : "es");
}

// Megabytes of 10^6 bytes, as download tools show them.
std::string megabytes(std::uint64_t bytes) {
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1e6);
}

// "45 s", "2 min 05 s", "1 h 02 min".
std::string duration(std::chrono::seconds time) {
  const auto seconds = time.count();
  if (seconds < 60) return fmt::format("{} s", seconds);
  // 125 s gives "2 min 05 s"; 3725 s gives "1 h 02 min", dropping the seconds.
  if (seconds < 3600) return fmt::format("{} min {:02} s", seconds / 60, seconds % 60);
  return fmt::format("{} h {:02} min", seconds / 3600, seconds % 3600 / 60);
}

}  // namespace

std::string TerminalProgress::redraw(const std::string& line) {
  line_open_ = true;
  return "\r" + line + "\x1b[K";
}

std::string TerminalProgress::finish(const std::string& summary) {
  std::string text = line_open_ ? "\n" : "";
  line_open_ = false;
  return text + summary + "\n";
}

std::string TerminalProgress::on_status(const patcher::PatchingStatus& status,
                                        Clock::time_point now) {
  if (const auto* download = std::get_if<ps::DownloadInProgress>(&status)) {
    // The clock starts at the first download report, so the Ready summary's time covers
    // downloading and installing from then on.
    if (!started_) started_ = now;
    const auto elapsed = now - *started_;
    to_download_ = download->total;
    std::string line =
        fmt::format("Downloading {} of {}", download->downloaded, patches(download->total));
    // With no patches, no byte rate or time estimate is shown.
    if (download->total == 0) return redraw(line);
    line += fmt::format(" · {} · {}/s", megabytes(download->received),
                        megabytes(download->bytes_per_second));
    // Whole files are reported, so the time left follows the pace of the files done.
    if (download->downloaded == 0) {
      line += " · estimating time left";
    } else if (download->downloaded < download->total) {
      // Average time per finished patch times the patches left. For example, 30 s after 3 of 10
      // gives 10 s × 7 = 70 s, shown as "1 min 10 s".
      const auto left = elapsed / download->downloaded * (download->total - download->downloaded);
      line += " · about " + duration(std::chrono::ceil<std::chrono::seconds>(left)) + " left";
    }
    return redraw(line);
  }
  if (const auto* installation = std::get_if<ps::InstallationInProgress>(&status)) {
    return redraw(
        fmt::format("Installing {} of {}", installation->applied, patches(installation->total)));
  }
  if (std::holds_alternative<ps::Ready>(status)) {
    // to_download_ is still 0 when no download report with patches arrived.
    if (to_download_ == 0) return finish("Up to date: no patch to install.");
    const auto took = std::chrono::ceil<std::chrono::seconds>(now - started_.value_or(now));
    return finish(fmt::format("Up to date: {} downloaded and installed in {}.",
                              patches(to_download_), duration(took)));
  }
  if (const auto* error = std::get_if<ps::Error>(&status)) {
    return finish("Update failed: " + error->message);
  }
  // Any status not matched above is read as ManualPatchApplied; std::get throws
  // std::bad_variant_access for anything else.
  const auto& applied = std::get<ps::ManualPatchApplied>(status);
  return finish("Installed " + applied.file_name + ".");
}

std::string TerminalProgress::on_job_ended() {
  if (!line_open_) return "";
  line_open_ = false;
  return "\n";
}

}  // namespace ormlyn::tool
