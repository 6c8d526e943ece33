// `ormlyn-tool update`: runs the patching thread on a client directory as the launcher
// would, without a window. On a terminal it shows one progress line and a summary;
// otherwise (or with --page-calls) standard output carries the page calls the window
// would run, one per line, for scripts. SIGINT and SIGTERM cancel the update.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "commands.hpp"
#include "config/patcher_name.hpp"
#include "config/sealed_container.hpp"
#include "patcher/patcher.hpp"
#include "terminal_progress.hpp"
#include "ui/page_call.hpp"

namespace ormlyn::tool {
namespace {

using namespace ormlyn::patcher;

// Prints every status, as its page call or as terminal progress, and tells the waiting
// main thread when the job has reported its outcome.
class StatusPrinter : public StatusSink {
 public:
  explicit StatusPrinter(bool page_calls) : page_calls_(page_calls) {}

  void dispatch_patching_status(const PatchingStatus& status) override {
    if (page_calls_) {
      std::cout << ui::page_call(status) << std::endl;
    } else {
      std::cout << terminal_.on_status(status, TerminalProgress::Clock::now()) << std::flush;
    }
    const bool failed = std::holds_alternative<patching_status::Error>(status);
    if (!failed && !std::holds_alternative<patching_status::Ready>(status) &&
        !std::holds_alternative<patching_status::ManualPatchApplied>(status)) {
      return;
    }
    std::lock_guard lock(mutex_);
    exit_status_ = failed ? 1 : 0;
    outcome_.notify_all();
  }
  void update_in_progress(bool in_progress) override {
    if (!in_progress && !page_calls_) std::cout << terminal_.on_job_ended() << std::flush;
  }

  int wait_for_outcome() {
    std::unique_lock lock(mutex_);
    outcome_.wait(lock, [this] { return exit_status_.has_value(); });
    return *exit_status_;
  }

 private:
  const bool page_calls_;
  TerminalProgress terminal_;
  std::mutex mutex_;
  std::condition_variable outcome_;
  std::optional<int> exit_status_;
};

// SIGINT and SIGTERM end an update the way Cancel does, so that what it downloaded
// reaches its files (the next update goes on from there) and the lock is released.
// SIGUSR1 only wakes the watcher to end it.
sigset_t watched_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  return signals;
}

// Turns the cancelling signals into CancelUpdate until destroyed. They must be blocked
// in every thread, so they are blocked before any thread starts. The watcher sleeps in
// sigwait and is ended by a SIGUSR1 sent to it alone: the tool exits as soon as the
// outcome is printed, with no poll interval to wait out.
class InterruptWatcher {
 public:
  explicit InterruptWatcher(CommandSender sender)
      : thread_([this, sender = std::move(sender)]() mutable { watch(sender); }) {}
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;
  ~InterruptWatcher() {
    stop_ = true;
    ::pthread_kill(thread_.native_handle(), SIGUSR1);
    thread_.join();
  }

 private:
  void watch(CommandSender& sender) {
    const sigset_t signals = watched_signals();
    for (;;) {
      int received = 0;
      if (::sigwait(&signals, &received) != 0) continue;
      if (received == SIGUSR1) {
        if (stop_) return;
        continue;
      }
      std::cerr << "Interrupted: cancelling the update\n";
      (void)sender.try_send(CancelUpdate{});
    }
  }

  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

struct UpdateOptions {
  std::string name = "ormlyn";
  std::string manual;
  std::string client;
  std::string limit_rate;
  bool after_update = false;
  bool page_calls = false;
  // Test hooks: the first retry's delay, the wait before asking the next server, and
  // how long a silent server is waited for.
  std::optional<std::uint64_t> retry_delay_ms;
  std::optional<std::uint64_t> server_stagger_ms;
  std::optional<std::uint64_t> stall_seconds;
};

// A rate such as "250000", "500K", "2M" or "1G" (powers of 1024, as curl takes
// them) in bytes per second; nothing for anything else.
std::optional<std::uint64_t> parse_rate(const std::string& text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [rest, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || rest == text.data()) return std::nullopt;
  std::uint64_t unit = 1;
  if (rest != end) {
    if (rest + 1 != end) return std::nullopt;
    switch (*rest) {
      case 'k':
      case 'K': unit = 1024; break;
      case 'm':
      case 'M': unit = 1024 * 1024; break;
      case 'g':
      case 'G': unit = 1024 * 1024 * 1024; break;
      default: return std::nullopt;
    }
  }
  if (value > UINT64_MAX / unit) return std::nullopt;
  return value * unit;
}

int run_update(const UpdateOptions& options) {
  std::error_code error;
  const auto client = std::filesystem::absolute(options.client, error);
  const auto manual =
      options.manual.empty() ? std::filesystem::path() : std::filesystem::absolute(options.manual);
  auto configuration = read_configuration_file(client / patcher_file_name(options.name, "cfg"));
  if (!configuration) {
    std::cerr << configuration.error().joined() << '\n';
    return 1;
  }
  if (!options.limit_rate.empty()) {
    auto rate = parse_rate(options.limit_rate);
    if (!rate) {
      std::cerr << "--limit-rate: '" << options.limit_rate
                << "' is not a rate in bytes per second (such as 500K or 2M)\n";
      return 1;
    }
    configuration->patching.max_download_rate = *rate;
  }
  UpdateTimings timings;
  if (options.retry_delay_ms) {
    timings.retry.first_delay = std::chrono::milliseconds(*options.retry_delay_ms);
    timings.retry.max_delay = 4 * timings.retry.first_delay;
  }
  if (options.stall_seconds) {
    timings.http_limits.stall_time = std::chrono::seconds(*options.stall_seconds);
    timings.http_limits.connect_timeout = timings.http_limits.stall_time;
  }
  if (options.server_stagger_ms) {
    timings.server_stagger = std::chrono::milliseconds(*options.server_stagger_ms);
  }
  std::filesystem::current_path(client, error);
  if (error) {
    std::cerr << "Cannot enter " << client.string() << ": " << error.message() << '\n';
    return 1;
  }

  const sigset_t signals = watched_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  StatusPrinter printer(options.page_calls || ::isatty(STDOUT_FILENO) == 0);
  CommandQueue queue;
  auto thread = new_patching_thread(printer, std::move(*configuration), std::move(queue.receiver),
                                    options.name, timings);
  int status = 1;
  {
    InterruptWatcher watcher(queue.sender);
    if (manual.empty()) {
      (void)queue.sender.send(StartUpdate{});
    } else {
      (void)queue.sender.send(ManualPatch{manual});
    }
    status = printer.wait_for_outcome();
    (void)queue.sender.try_send(Quit{});
  }
  if (auto ended = thread.join(); !ended) {
    std::cerr << ended.error().joined() << '\n';
    return 1;
  }
  return status;
}

}  // namespace

void add_update_command(command_line::Command& program) {
  auto& update = program.add_subcommand(
      "update", "Update a client directory from its patch servers as the launcher would");
  auto options = std::make_shared<UpdateOptions>();
  update.add_option("--name", options->name, "Name of the launcher whose files are used")
      .show_default();
  update.add_option("--manual", options->manual, "Install this patch file instead");
  update.add_flag("--page-calls", options->page_calls,
                  "Print the page calls, one per line, also on a terminal");
  update.add_option("--limit-rate", options->limit_rate,
                    "Most bytes per second the downloads take together (500K, 2M; "
                    "overrides patching.max_download_rate)");
  update.add_option("CLIENT_DIR", options->client, "Client directory").required();
  update.add_option("--retry-delay-ms", options->retry_delay_ms).hidden();
  update.add_option("--server-stagger-ms", options->server_stagger_ms).hidden();
  update.add_option("--stall-seconds", options->stall_seconds).hidden();
  // Passed by the restart after a self-update; the launcher's start-up handles it.
  update.add_flag("--after-update", options->after_update, "Started by a self-update").hidden();
  update.set_action([options] {
    int outcome = 1;
    const int status = report_failure([&]() -> Result<void> {
      outcome = run_update(*options);
      return {};
    });
    return status == 0 ? outcome : status;
  });
}

}  // namespace ormlyn::tool
