#include "process/child_watchers.hpp"

#include <pthread.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

namespace ormlyn::process {
namespace {

struct Child {
  pid_t pid;
  ChildEnded ended;
};

// Creates a detached thread running `run(argument)`; the system's error code, or 0.
int start_detached_thread(void* (*run)(void*), void* argument) {
  pthread_attr_t attributes;
  if (const int error = ::pthread_attr_init(&attributes); error != 0) return error;
  ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int error = ::pthread_create(&thread, &attributes, run, argument);
  ::pthread_attr_destroy(&attributes);
  return error;
}

void* watch(void* argument) {
  const std::unique_ptr<Child> child(static_cast<Child*>(argument));
  int status = 0;
  // Any failure of the wait but an interruption counts as the child's end.
  while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
  }
  child->ended();
  return nullptr;
}

// Whether `pid` has ended; waiting for it failing counts as ended.
bool has_ended(pid_t pid) {
  int status = 0;
  const pid_t waited = ::waitpid(pid, &status, WNOHANG);
  return waited == pid || (waited < 0 && errno != EINTR);
}

// One thread for all children without a watcher of their own. It polls each of them
// without blocking, so a child that ends early is noticed while another runs on, and
// sleeps on a condition variable while it has none.
class FallbackReaper {
 public:
  Result<void> prepare() {
    std::lock_guard lock(mutex_);
    if (running_) return {};
    if (const int error = start_detached_thread(&FallbackReaper::run, this); error != 0) {
      return fail(std::generic_category().message(error));
    }
    running_ = true;
    return {};
  }

  void adopt(Child child) {
    {
      std::lock_guard lock(mutex_);
      children_.push_back(child);
    }
    wake_.notify_one();
  }

 private:
  static constexpr auto poll_interval = std::chrono::milliseconds(100);

  static void* run(void* reaper) {
    static_cast<FallbackReaper*>(reaper)->reap_forever();
    return nullptr;
  }

  void reap_forever() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return !children_.empty(); });
      std::vector<Child> ended;
      std::erase_if(children_, [&](const Child& child) {
        if (!has_ended(child.pid)) return false;
        ended.push_back(child);
        return true;
      });
      // Callbacks run unlocked: they may take their time, and a start on another thread
      // must not wait for them to hand over its child.
      lock.unlock();
      for (const auto& child : ended) child.ended();
      lock.lock();
      if (!children_.empty()) wake_.wait_for(lock, poll_interval);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Child> children_;
  bool running_ = false;
};

// Never destroyed: the reaper's thread may still wait on it while the process exits.
FallbackReaper& fallback_reaper() {
  static auto* reaper = new FallbackReaper;
  return *reaper;
}

}  // namespace

Result<void> prepare_fallback_reaper() {
  return fallback_reaper().prepare();
}

void watch_child(pid_t pid, ChildEnded ended) {
  auto child = std::make_unique<Child>(pid, ended);
  if (start_detached_thread(&watch, child.get()) == 0) {
    child.release();  // the watcher owns it now
    return;
  }
  reap_in_fallback(pid, ended);
}

void reap_in_fallback(pid_t pid, ChildEnded ended) {
  fallback_reaper().adopt({pid, ended});
}

}  // namespace ormlyn::process
