// The embedded progress page in the real web view under a display of the test's own:
// after each setStatus call the page reports its status line, detail line, the fill's
// width (as the engine normalises it: "50.0%" reads "50%") and whether the bar is busy,
// through the web view's message channel.

#include "first_run/progress_page.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/x_display.hpp"
#include "platform/platform.hpp"

namespace ormlyn::first_run {
namespace {

struct Shown {
  std::string what;
  std::string detail;
  std::string fill;
  bool busy = false;
  bool operator==(const Shown&) const = default;
};

void PrintTo(const Shown& shown, std::ostream* out) {
  *out << "{\"" << shown.what << "\", \"" << shown.detail << "\", \"" << shown.fill << "\", "
       << (shown.busy ? "busy" : "normal") << "}";
}

struct Step {
  std::string call;  // empty: the page as loaded
  std::int64_t now_ms = 0;
  Shown expected;
};

// Runs each step's call in the page, at a clock the step sets, and collects what the
// page shows after it, and the page's own reports of what it shows ("shown ...").
std::vector<Shown> show(const std::vector<Step>& steps, std::vector<std::string>& reports) {
  auto loop = platform::create_event_loop();
  if (!loop) throw std::runtime_error(loop.error().joined());
  auto window = (*loop)->create_window({.title = "Kavrenor", .width = 460, .height = 230});
  if (!window) throw std::runtime_error(window.error().joined());
  (*window)->show();
  std::vector<Shown> shown;
  auto proxy = (*loop)->proxy();
  auto page =
      (*loop)->create_web_view(**window, {.document = std::string(progress_page),
                                          .background = {7, 6, 13},
                                          .on_message = [&](std::string message, std::string) {
                                            if (message.starts_with("shown ")) {
                                              reports.push_back(message.substr(6));
                                              return;
                                            }
                                            const auto read = nlohmann::json::parse(message);
                                            shown.push_back({read[0], read[1], read[2], read[3]});
                                            (void)proxy.post(std::any{});
                                          }});
  if (!page) throw std::runtime_error(page.error().joined());
  for (const auto& step : steps) {
    (*page)->evaluate_script(
        fmt::format("Date.now = function () {{ return {}; }};\n{};\n"
                    "window.ipc.postMessage(JSON.stringify([what.textContent, detail.textContent, "
                    "fill.style.width, bar.classList.contains('busy')]));",
                    step.now_ms, step.call));
  }
  (void)proxy.post(std::any{});
  (*loop)->run([&](platform::LoopEvent event) {
    // The first event starts the time budget; its end or the last report ends the run.
    if (std::holds_alternative<platform::WokenUp>(event) || shown.size() == steps.size()) {
      return platform::ControlFlow::Exit;
    }
    if (shown.empty()) (*loop)->wake_up_within(std::chrono::seconds(30));
    return platform::ControlFlow::Wait;
  });
  return shown;
}

TEST(ProgressPage, ShowsEachStatus) {
  static e2e::XDisplay display;  // GTK keeps the first display it opened
  const std::string preparing = "Preparing\u2026";
  const std::string downloading = "Downloading the client (step 1 of 2)";
  const std::string extracting = "Extracting the client (step 2 of 2)";
  const std::vector<Step> steps{
      {"", 0, {preparing, "", "", false}},
      {"setStatus('download', 1073741824, 2147483648)",
       1000,
       {downloading, "50% \u00b7 1.00 GB of 2.00 GB", "50%", false}},
      // 4 MiB in two seconds since the remembered sample.
      {"setStatus('download', 1077936128, 2147483648)",
       3000,
       {downloading, "50% \u00b7 1.00 GB of 2.00 GB \u00b7 2.0 MB/s", "50.2%", false}},
      // No total: busy, with the speed from the sample before.
      {"setStatus('download', 1080033280, 0)",
       4000,
       {downloading, "1.01 GB downloaded \u00b7 2.0 MB/s", "50.2%", true}},
      // Fewer bytes than before (the script started over): no speed; at most 100 %.
      {"setStatus('download', 1000000000, 500000000)",
       5000,
       {downloading, "100% \u00b7 953.7 MB of 476.8 MB", "100%", false}},
      // The same moment again: no speed either.
      {"setStatus('download', 1000000001, 500000000)",
       5000,
       {downloading, "100% \u00b7 953.7 MB of 476.8 MB", "100%", false}},
      {"setStatus('extract', 0, 0)", 6000, {extracting, "This takes a few minutes", "0px", true}},
      {"setStatus('extract', 2147483648, 0)",
       7000,
       {extracting, "2.00 GB extracted, about 5 GB in total", "0px", true}},
      // Extracting forgot the sample.
      {"setStatus('download', 536870912, 1073741824)",
       8000,
       {downloading, "50% \u00b7 512.0 MB of 1.00 GB", "50%", false}},
      // A small client, as the demo's: each figure in the unit that keeps it 1 or more.
      {"setStatus('download', 0, 8388608)",
       8500,
       {downloading, "0% \u00b7 0 KB of 8.0 MB", "0%", false}},
      // 2 MiB in four seconds: 512 KiB/s.
      {"setStatus('download', 2097152, 8388608)",
       12500,
       {downloading, "25% \u00b7 2.0 MB of 8.0 MB \u00b7 512 KB/s", "25%", false}},
      {"setStatus('download', 100, 0)", 12500, {downloading, "1 KB downloaded", "25%", true}},
      {"setStatus('prepare', 5, 0)", 13000, {preparing, "", "0px", true}},
  };
  std::vector<std::string> reports;
  const auto shown = show(steps, reports);
  ASSERT_EQ(shown.size(), steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(shown[i], steps[i].expected) << steps[i].call;
  }
  // What the launcher logs: one report per new status line, percentage or amount, none
  // for a new speed alone.
  const std::string on = " \u00b7 ";
  EXPECT_EQ(reports, (std::vector<std::string>{
                         preparing,
                         downloading + on + "50% \u00b7 1.00 GB of 2.00 GB",
                         downloading + on + "1.01 GB downloaded \u00b7 2.0 MB/s",
                         downloading + on + "100% \u00b7 953.7 MB of 476.8 MB",
                         extracting + on + "This takes a few minutes",
                         extracting + on + "2.00 GB extracted, about 5 GB in total",
                         downloading + on + "50% \u00b7 512.0 MB of 1.00 GB",
                         downloading + on + "0% \u00b7 0 KB of 8.0 MB",
                         downloading + on + "25% \u00b7 2.0 MB of 8.0 MB \u00b7 512 KB/s",
                         downloading + on + "1 KB downloaded",
                         preparing,
                     }));
}

}  // namespace
}  // namespace ormlyn::first_run
