// `ormlyn-tool update`: runs the patching thread on a client directory as the launcher
// would, without a window. Standard output carries the page calls the window would
// run, one per line; SIGINT cancels the update.

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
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
#include "ui/page_call.hpp"

namespace ormlyn::tool {
namespace {

using namespace ormlyn::patcher;

// Prints every status as its page call and tells the waiting main thread when the
// job has reported its outcome.
class PageCallPrinter : public StatusSink {
 public:
  void dispatch_patching_status(const PatchingStatus& status) override {
    std::cout << ui::page_call(status) << std::endl;
    const bool failed = std::holds_alternative<patching_status::Error>(status);
    if (!failed && !std::holds_alternative<patching_status::Ready>(status) &&
        !std::holds_alternative<patching_status::ManualPatchApplied>(status)) {
      return;
    }
    std::lock_guard lock(mutex_);
    exit_status_ = failed ? 1 : 0;
    outcome_.notify_all();
  }
  void update_in_progress(bool) override {}

  int wait_for_outcome() {
    std::unique_lock lock(mutex_);
    outcome_.wait(lock, [this] { return exit_status_.has_value(); });
    return *exit_status_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable outcome_;
  std::optional<int> exit_status_;
};

// Turns SIGINT into CancelUpdate until destroyed. SIGINT must be blocked in every
// thread, so it is blocked before any thread starts. The watcher sleeps until the
// signal arrives on its signalfd or its end is asked for on its eventfd: the tool
// exits as soon as the outcome is printed, with no poll interval to wait out.
class InterruptWatcher {
 public:
  static Result<std::unique_ptr<InterruptWatcher>> create(CommandSender sender,
                                                          const sigset_t& interrupt) {
    std::unique_ptr<InterruptWatcher> watcher(new InterruptWatcher);
    watcher->interrupt_fd_ = ::signalfd(-1, &interrupt, SFD_CLOEXEC);
    watcher->stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    if (watcher->interrupt_fd_ < 0 || watcher->stop_fd_ < 0) {
      return fail(Error(std::strerror(errno)).context("Failed to watch for Ctrl-C"));
    }
    watcher->thread_ = std::thread(
        [self = watcher.get(), sender = std::move(sender)]() mutable { self->watch(sender); });
    return watcher;
  }
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;
  ~InterruptWatcher() {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      (void)!::write(stop_fd_, &one, sizeof one);
      thread_.join();
    }
    if (interrupt_fd_ >= 0) ::close(interrupt_fd_);
    if (stop_fd_ >= 0) ::close(stop_fd_);
  }

 private:
  InterruptWatcher() = default;

  void watch(CommandSender& sender) {
    pollfd watched[] = {{interrupt_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    for (;;) {
      if (::poll(watched, std::size(watched), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (watched[1].revents != 0) return;
      signalfd_siginfo received;
      if (::read(interrupt_fd_, &received, sizeof received) == sizeof received) {
        std::cerr << "Interrupted: cancelling the update\n";
        (void)sender.try_send(CancelUpdate{});
      }
    }
  }

  int interrupt_fd_ = -1;
  int stop_fd_ = -1;
  std::thread thread_;
};

struct UpdateOptions {
  std::string name = "ormlyn";
  std::string manual;
  std::string client;
  bool after_update = false;
};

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
  std::filesystem::current_path(client, error);
  if (error) {
    std::cerr << "Cannot enter " << client.string() << ": " << error.message() << '\n';
    return 1;
  }

  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);

  PageCallPrinter printer;
  CommandQueue queue;
  auto watcher = InterruptWatcher::create(queue.sender, interrupt);
  if (!watcher) {
    std::cerr << watcher.error().joined() << '\n';
    return 1;
  }
  auto thread = new_patching_thread(printer, std::move(*configuration), std::move(queue.receiver),
                                    options.name);
  if (manual.empty()) {
    (void)queue.sender.send(StartUpdate{});
  } else {
    (void)queue.sender.send(ManualPatch{manual});
  }
  const int status = printer.wait_for_outcome();
  (void)queue.sender.try_send(Quit{});
  watcher->reset();
  if (auto ended = thread.join(); !ended) {
    std::cerr << ended.error().joined() << '\n';
    return 1;
  }
  return status;
}

}  // namespace

void add_update_command(CLI::App& app, int& status) {
  auto* update = app.add_subcommand(
      "update", "Update a client directory from its patch servers as the launcher would");
  auto options = std::make_shared<UpdateOptions>();
  update->add_option("--name", options->name, "Name of the launcher whose files are used")
      ->capture_default_str();
  update->add_option("--manual", options->manual, "Install this patch file instead");
  update->add_option("CLIENT_DIR", options->client, "Client directory")->required();
  // Passed by the restart after a self-update; the launcher's start-up handles it.
  update->add_flag("--after-update", options->after_update, "Started by a self-update")->group("");
  update->callback([&status, options] { status = run_update(*options); });
}

}  // namespace ormlyn::tool
